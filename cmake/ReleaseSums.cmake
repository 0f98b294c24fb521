# cmake -D OUTPUT=.../SHA256SUMS -D ZIP=... [-D MSI=...] -P ReleaseSums.cmake
#
# The checksums of the release's downloads, the zip and the MSI package, as sha256sum writes
# them ("<sum>  <name>"), in a SHA256SUMS beside them: `sha256sum -c SHA256SUMS` there, or
# certutil -hashfile on Windows.
set(sums "")
foreach(path IN ITEMS ${ZIP} ${MSI})
  file(SHA256 "${path}" sum)
  get_filename_component(name "${path}" NAME)
  string(APPEND sums "${sum}  ${name}\n")
endforeach()
file(WRITE "${OUTPUT}" "${sums}")
