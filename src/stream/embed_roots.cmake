# Turns the Mozilla roots that Debian's ca-certificates package keeps in their own folder into a
# C++ source file, so the stream connection trusts a copy carried inside the program and never
# the system store. The system bundle is not read: it also holds whatever CA the build machine
# added locally.
file(GLOB files "${ROOTS_DIR}/*.crt")
list(SORT files)
set(body "")
set(count 0)
foreach(f IN LISTS files)
  file(READ "${f}" pem)
  string(REGEX MATCHALL "-----BEGIN CERTIFICATE-----[^-]+-----END CERTIFICATE-----" certs "${pem}")
  foreach(c IN LISTS certs)
    string(APPEND body "${c}\n")
    math(EXPR count "${count} + 1")
  endforeach()
endforeach()
if(count LESS 100)
  message(FATAL_ERROR "${ROOTS_DIR} holds only ${count} certificates")
endif()
file(WRITE "${OUT}.tmp" "// Generated at build time from the Mozilla roots; never edit or commit.\n"
  "#include <cstddef>\nnamespace qv::stream::detail {\n"
  "extern const std::size_t kBuiltinRootCount = ${count};\n"
  "extern const char kBuiltinRootsPem[] = R\"QVPEM(\n${body})QVPEM\";\n}\n")
file(RENAME "${OUT}.tmp" "${OUT}")
