# The MSI package's codes. The UpgradeCode is fixed (msi/velmira.wxs); velmira_product_code(VERSION
# VARIABLE) sets VARIABLE to the ProductCode of VERSION, "{...}": a name-based UUID (SHA-1) of the
# version, so that each version is a product of its own, the same on every build, and an admin
# can know it before the package is built.
set(VELMIRA_UUID_NAMESPACE 9F2D3C6A-4E1B-5A7D-8C0E-2B6F4D8A1E37)

function(velmira_product_code version variable)
  string(UUID code NAMESPACE ${VELMIRA_UUID_NAMESPACE} NAME "ProductCode win64 ${version}"
         TYPE SHA1 UPPER)
  set(${variable} "{${code}}" PARENT_SCOPE)
endfunction()
