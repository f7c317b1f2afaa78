# Turns the Mozilla roots that Debian ships (ca-certificates) into a C++ source file, so the
# stream connection trusts a copy carried inside the program and never the system store.
file(READ "${BUNDLE}" pem)
string(REGEX MATCHALL "-----BEGIN CERTIFICATE-----[^-]+-----END CERTIFICATE-----" certs "${pem}")
list(LENGTH certs count)
if(count LESS 100)
  message(FATAL_ERROR "${BUNDLE} holds only ${count} certificates")
endif()
set(body "")
foreach(c IN LISTS certs)
  string(APPEND body "${c}\n")
endforeach()
file(WRITE "${OUT}.tmp" "// Generated at build time from ${BUNDLE}; never edit or commit.\n"
  "#include <cstddef>\nnamespace qv::stream::detail {\n"
  "extern const std::size_t kBuiltinRootCount = ${count};\n"
  "extern const char kBuiltinRootsPem[] = R\"QVPEM(\n${body})QVPEM\";\n}\n")
file(RENAME "${OUT}.tmp" "${OUT}")
