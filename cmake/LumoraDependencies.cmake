# Third-party libraries: Debian packages found through CMake or pkg-config, and the pinned SQLite amalgamation
# plus sqlite-vec unpacked by scripts/bootstrap into LUMORA_DEPS_DIR.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(date CONFIG REQUIRED)
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
# The product serves the sign-in callback on loopback with it, not only the tests' peers.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)

if(LUMORA_BUILD_TESTS OR LUMORA_BUILD_BENCH)
  find_package(GTest REQUIRED)
endif()
if(LUMORA_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()

# SQLite: our own static copy with FTS5. Its symbols are hidden so that a system libsqlite3 loaded into the same
# process (the web view loads one) can never be bound to ours or the other way round.
set(LUMORA_SQLITE_DIR "${LUMORA_DEPS_DIR}/sqlite")
if(NOT EXISTS "${LUMORA_SQLITE_DIR}/sqlite3.c")
  message(FATAL_ERROR "SQLite amalgamation missing in ${LUMORA_SQLITE_DIR}: run scripts/bootstrap")
endif()
add_library(lumora_sqlite STATIC "${LUMORA_SQLITE_DIR}/sqlite3.c")
target_include_directories(lumora_sqlite SYSTEM BEFORE PUBLIC "${LUMORA_SQLITE_DIR}")
target_compile_definitions(lumora_sqlite
  PUBLIC SQLITE_ENABLE_FTS5 SQLITE_THREADSAFE=2 SQLITE_DEFAULT_FOREIGN_KEYS=0
  PRIVATE SQLITE_DQS=0 SQLITE_OMIT_DEPRECATED SQLITE_ENABLE_COLUMN_METADATA)
set_target_properties(lumora_sqlite PROPERTIES C_VISIBILITY_PRESET hidden)
# The amalgamation compiles slowly and is never debugged here: always optimise it, whatever the build type.
target_compile_options(lumora_sqlite PRIVATE $<IF:$<CONFIG:Release>,-O2,-O1> -g0 -w)
target_link_libraries(lumora_sqlite PUBLIC Threads::Threads ${CMAKE_DL_LIBS} m)

# sqlite-vec is loaded at run time from the lib folder beside the executable's bin folder.
set(LUMORA_VEC0 "${LUMORA_DEPS_DIR}/sqlite-vec/vec0.so")
if(NOT EXISTS "${LUMORA_VEC0}")
  message(FATAL_ERROR "sqlite-vec missing at ${LUMORA_VEC0}: run scripts/bootstrap")
endif()
file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/lib")
configure_file("${LUMORA_VEC0}" "${CMAKE_BINARY_DIR}/lib/vec0.so" COPYONLY)

# gumbo: the HTML parser behind our HTML-to-text converter (lib/html).
pkg_check_modules(GUMBO REQUIRED IMPORTED_TARGET gumbo)
# Desktop host: the window (GTK 3 + WebKitGTK 4.1), tray, notifications, and Brotli for the embedded front end.
pkg_check_modules(BROTLI REQUIRED IMPORTED_TARGET libbrotlienc libbrotlidec)
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKIT2GTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
# Its gmodule dependency asks for --export-dynamic (for GtkBuilder's signal lookup by name, which nothing here
# uses): it would put every symbol of each program into the dynamic table, which the loader then searches first
# on every symbol binding of every library.
get_target_property(_webkit_link_options PkgConfig::WEBKIT2GTK INTERFACE_LINK_OPTIONS)
if(_webkit_link_options)
  list(REMOVE_ITEM _webkit_link_options "-Wl,--export-dynamic")
  set_target_properties(PkgConfig::WEBKIT2GTK PROPERTIES INTERFACE_LINK_OPTIONS "${_webkit_link_options}")
endif()
pkg_check_modules(AYATANA_APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
pkg_check_modules(LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)
pkg_check_modules(GLIB REQUIRED IMPORTED_TARGET glib-2.0)
# ONNX Runtime (the embedding model's inference): the 1.22 library from the pinned npm package and the API-21 C
# header from Debian, both unpacked by scripts/bootstrap. The library is shipped in lib/ beside vec0.so and found
# through each program's RUNPATH $ORIGIN/../lib.
set(LUMORA_ORT_LIBRARY "${LUMORA_DEPS_DIR}/onnxruntime/libonnxruntime.so.1")
set(LUMORA_ORT_INCLUDE "${LUMORA_DEPS_DIR}/onnxruntime-headers")
if(NOT EXISTS "${LUMORA_ORT_LIBRARY}" OR NOT EXISTS "${LUMORA_ORT_INCLUDE}/onnxruntime_c_api.h")
  message(FATAL_ERROR "ONNX Runtime missing in ${LUMORA_DEPS_DIR}: run scripts/bootstrap")
endif()
configure_file("${LUMORA_ORT_LIBRARY}" "${CMAKE_BINARY_DIR}/lib/libonnxruntime.so.1" COPYONLY)
# The program opens the library on first use (lib/embeddings), so it links only the header; the benchmarks' raw
# references link the library itself.
add_library(lumora_onnxruntime_headers INTERFACE)
target_include_directories(lumora_onnxruntime_headers SYSTEM INTERFACE "${LUMORA_ORT_INCLUDE}")
target_link_libraries(lumora_onnxruntime_headers INTERFACE ${CMAKE_DL_LIBS})
add_library(lumora_onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(lumora_onnxruntime PROPERTIES
  IMPORTED_LOCATION "${CMAKE_BINARY_DIR}/lib/libonnxruntime.so.1"
  IMPORTED_SONAME "libonnxruntime.so.1"
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${LUMORA_ORT_INCLUDE}"
  INTERFACE_INCLUDE_DIRECTORIES "${LUMORA_ORT_INCLUDE}")
set(CMAKE_BUILD_RPATH "\$ORIGIN/../lib")
# Text extraction (lib/extract): PDF through poppler, Office packages through libzip + pugixml, YAML through
# yaml-cpp, the token counter's pre-tokeniser through PCRE2 (JIT). Legacy .xls workbooks are read by our own cell
# reader, because freexl leaves out formula results and boolean cells.
pkg_check_modules(POPPLER_CPP REQUIRED IMPORTED_TARGET poppler-cpp)
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)
# Plugin archives (lib/plugins): zip and tar.gz unpacked by libarchive with its secure-extraction flags.
pkg_check_modules(LIBARCHIVE REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(PUGIXML REQUIRED IMPORTED_TARGET pugixml)
pkg_check_modules(YAML_CPP REQUIRED IMPORTED_TARGET yaml-cpp)
pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
# Legacy text encodings: uchardet guesses the code page of a text that is not UTF-8 (iconv of glibc converts it).
pkg_check_modules(UCHARDET REQUIRED IMPORTED_TARGET uchardet)
# Damaged PDFs are repaired (cross-reference table rebuilt) and page streams measured before poppler reads them.
pkg_check_modules(QPDF REQUIRED IMPORTED_TARGET libqpdf)
# The token counter's rank tables (npm tiktoken, unpacked by scripts/bootstrap), shipped to share/lumora/tokenizers.
set(LUMORA_TIKTOKEN_DIR "${LUMORA_DEPS_DIR}/tiktoken")
foreach(table cl100k_base.json o200k_base.json)
  if(NOT EXISTS "${LUMORA_TIKTOKEN_DIR}/${table}")
    message(FATAL_ERROR "Token rank table ${table} missing in ${LUMORA_TIKTOKEN_DIR}: run scripts/bootstrap")
  endif()
  file(MAKE_DIRECTORY "${CMAKE_BINARY_DIR}/share/lumora/tokenizers")
  configure_file("${LUMORA_TIKTOKEN_DIR}/${table}" "${CMAKE_BINARY_DIR}/share/lumora/tokenizers/${table}" COPYONLY)
endforeach()
