# SPDX-License-Identifier: BSD-3-Clause
# Fails on a vector intrinsic or an instruction-set #if in the library's
# sources outside x86/, arm/ and dsp/, and on an #include that reaches up a
# floor: api/ > stage folders (every other folder of the library) > dsp/ >
# tables/; x86/, arm/ and generic/ hold the kernels and tables of the stages
# and are included by nothing but themselves.
#   cmake -DSRC=<source tree> -P check_layout.cmake
cmake_minimum_required(VERSION 3.16)
set(not_library tests bench tools gst mediastreamer debian scripts cmake samples build python)
set(vector_homes x86 arm dsp)
set(kernel_homes x86 arm generic)

# The project's own sources are what git tracks: a build folder, a virtual
# environment or a package build left in the tree is not looked at. Outside
# a git checkout (a source tarball), every source file in the tree.
# (SRC must be the checkout's top: a tarball unpacked inside another
# checkout is walked.)
execute_process(COMMAND git -C ${SRC} rev-parse --show-cdup
  RESULT_VARIABLE git_rc OUTPUT_VARIABLE cdup ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
if(git_rc EQUAL 0 AND cdup STREQUAL "")
  execute_process(COMMAND git -C ${SRC} ls-files -- *.cpp *.h *.c
    RESULT_VARIABLE git_rc OUTPUT_VARIABLE tracked ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
if(git_rc EQUAL 0 AND cdup STREQUAL "")
  string(REPLACE "\n" ";" files "${tracked}")
else()
  file(GLOB_RECURSE files RELATIVE ${SRC} ${SRC}/*.cpp ${SRC}/*.h ${SRC}/*.c)
endif()
set(faults)
foreach(f ${files})
  string(REGEX MATCH "^[^/]+" top "${f}")
  if(f STREQUAL top OR top IN_LIST not_library OR top MATCHES "^(build|\\.)" OR NOT EXISTS ${SRC}/${f})
    continue()
  endif()
  file(STRINGS ${SRC}/${f} lines)
  set(n 0)
  foreach(l IN LISTS lines)
    math(EXPR n "${n} + 1")
    if(NOT top IN_LIST vector_homes)
      if(l MATCHES "(_mm256_|_mm_|__m128|__m256|__m512|intrin\\.h|arm_neon\\.h|float64x2_t|float32x4_t|vld1q_|vst1q_|vfmaq_|__builtin_ia32|target\\(\"(avx|sse|fma|arch))")
        list(APPEND faults "${f}:${n}: intrinsic outside x86/, arm/, dsp/: ${l}")
      elseif(l MATCHES "^[ \t]*#[ \t]*(if|elif|ifdef|ifndef).*(__SSE|__AVX|__FMA__|__x86_64__|__i386__|_M_X64|_M_IX86|__aarch64__|__ARM_NEON|__arm__|_M_ARM)")
        list(APPEND faults "${f}:${n}: instruction-set #if outside x86/, arm/, dsp/: ${l}")
      endif()
    endif()
    if(l MATCHES "^[ \t]*#[ \t]*include[ \t]+\"([a-z0-9_]+)/")
      set(inc "${CMAKE_MATCH_1}")
      set(bad FALSE)
      if(inc IN_LIST kernel_homes AND NOT top IN_LIST kernel_homes)
        set(bad TRUE)
      elseif(top STREQUAL "tables" AND NOT inc STREQUAL "tables")
        set(bad TRUE)
      elseif(top STREQUAL "dsp" AND NOT inc MATCHES "^(dsp|tables)$")
        set(bad TRUE)
      elseif(NOT top STREQUAL "api" AND inc STREQUAL "api")
        set(bad TRUE)
      endif()
      if(bad)
        list(APPEND faults "${f}:${n}: ${top}/ includes ${inc}/, a floor above: ${l}")
      endif()
    endif()
  endforeach()
endforeach()
if(faults)
  list(JOIN faults "\n" text)
  message(FATAL_ERROR "${text}")
endif()
