# libopus, the Opus decoder of the library, compiled from the one tree that the set-up
# unpacks from Debian's source package (scripts/fetch-opus.sh) into every build of the
# project: sanitized, i386, release, Windows and fuzz builds alike. Target `sarvel_opus`,
# a static library linked into bass.dll and libbass.so, so no DLL of its own ships.
#
# Built here from the source lists of its own automake files rather than through its
# CMakeLists.txt, which reads its version from the enclosing git checkout (ours) and
# adds stack protection that mingw-w64 cannot link without libssp. Plain C only: the
# SIMD paths of 1.3.1 that a decoder reaches are few, and without them every build
# computes alike, as the rest of the library does (cmake/i686-flags.cmake).
set(SARVEL_OPUS_SOURCE_DIR ${PROJECT_SOURCE_DIR}/build/third_party/opus CACHE PATH
  "libopus source tree (scripts/fetch-opus.sh unpacks it)")
if(NOT EXISTS ${SARVEL_OPUS_SOURCE_DIR}/include/opus_multistream.h)
  message(FATAL_ERROR "libopus is not unpacked in ${SARVEL_OPUS_SOURCE_DIR}: run scripts/setup.sh as root")
endif()

# The files of a variable of one of libopus's .mk lists ("NAME = \ a.c \ b.c").
function(sarvel_opus_sources mk var out)
  file(READ ${SARVEL_OPUS_SOURCE_DIR}/${mk} text)
  string(REGEX MATCH "${var} = \\\\\n([A-Za-z0-9_/.]+ \\\\\n)*[A-Za-z0-9_/.]+" block "${text}")
  if(NOT block)
    message(FATAL_ERROR "${var} not found in ${SARVEL_OPUS_SOURCE_DIR}/${mk}")
  endif()
  string(REGEX MATCHALL "[A-Za-z0-9_/]+\\.c" files "${block}")
  list(TRANSFORM files PREPEND ${SARVEL_OPUS_SOURCE_DIR}/)
  set(${out} ${${out}} ${files} PARENT_SCOPE)
endfunction()

set(opus_files)
sarvel_opus_sources(opus_sources.mk OPUS_SOURCES opus_files)
sarvel_opus_sources(opus_sources.mk OPUS_SOURCES_FLOAT opus_files)
sarvel_opus_sources(celt_sources.mk CELT_SOURCES opus_files)
sarvel_opus_sources(silk_sources.mk SILK_SOURCES opus_files)
sarvel_opus_sources(silk_sources.mk SILK_SOURCES_FLOAT opus_files)

add_library(sarvel_opus STATIC ${opus_files})
set_target_properties(sarvel_opus PROPERTIES C_STANDARD 99 C_VISIBILITY_PRESET hidden)
target_include_directories(sarvel_opus PRIVATE
  ${SARVEL_OPUS_SOURCE_DIR}/celt ${SARVEL_OPUS_SOURCE_DIR}/silk ${SARVEL_OPUS_SOURCE_DIR}/silk/float)
target_include_directories(sarvel_opus SYSTEM PUBLIC ${SARVEL_OPUS_SOURCE_DIR}/include)
# What its configure script finds on every target of the project: C99 variable-length
# arrays for scratch space, and lrint/lrintf.
target_compile_definitions(sarvel_opus PRIVATE OPUS_BUILD VAR_ARRAYS HAVE_LRINT HAVE_LRINTF)
target_compile_options(sarvel_opus PRIVATE -O2 -w)
if(NOT WIN32)
  target_link_libraries(sarvel_opus PUBLIC m)
  if(SARVEL_LIBFUZZER)
    target_compile_options(sarvel_opus PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endif()
