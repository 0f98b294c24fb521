# The MSI package's codes. The UpgradeCode is fixed (msi/velmira.wxs);
# velmira_product_code(VERSION CERTIFICATE VARIABLE) sets VARIABLE to the ProductCode of VERSION,
# "{...}": a name-based UUID (SHA-1) of the version and, for a signed package, of the signing
# certificate's file (CERTIFICATE; empty for an unsigned one). So each version is a product of its
# own, the same on every build, and an admin can know it before the package is built; and a
# signed package of a version is another product than the unsigned one, which it upgrades (the
# same version's upgrade is allowed), replacing the unsigned files.
set(VELMIRA_UUID_NAMESPACE 9F2D3C6A-4E1B-5A7D-8C0E-2B6F4D8A1E37)

function(velmira_product_code version certificate variable)
  set(name "ProductCode win64 ${version}")
  if(certificate)
    file(SHA256 "${certificate}" signer)
    string(APPEND name " signed ${signer}")
  endif()
  string(UUID code NAMESPACE ${VELMIRA_UUID_NAMESPACE} NAME "${name}" TYPE SHA1 UPPER)
  set(${variable} "{${code}}" PARENT_SCOPE)
endfunction()

# velmira_file_version(FILE VARIABLE) sets VARIABLE to the file version in the version resource
# of the program or library FILE, "a.b.c.d" (its VS_FIXEDFILEINFO), for the MSI's File table.
function(velmira_file_version file variable)
  file(READ "${file}" hex HEX)
  # The structure's signature, 0xFEEF04BD, little-endian, at a byte's start.
  set(from 0)
  set(odd 1)
  while(odd EQUAL 1)
    string(SUBSTRING "${hex}" ${from} -1 rest)
    string(FIND "${rest}" "bd04effe" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "${file} has no version resource")
    endif()
    math(EXPR at "${from} + ${at}")
    math(EXPR odd "${at} % 2")
    math(EXPR from "${at} + 1")
  endwhile()
  # After the signature and the structure's version: dwFileVersionMS and dwFileVersionLS.
  math(EXPR at "${at} + 16")
  string(SUBSTRING "${hex}" ${at} 16 words)
  set(parts)
  foreach(offset 4 0 12 8) # the high word of each, then the low
    string(SUBSTRING "${words}" ${offset} 4 word)
    string(SUBSTRING "${word}" 2 2 high)
    string(SUBSTRING "${word}" 0 2 low)
    math(EXPR part "0x${high}${low}")
    list(APPEND parts ${part})
  endforeach()
  list(JOIN parts "." version)
  set(${variable} "${version}" PARENT_SCOPE)
endfunction()
