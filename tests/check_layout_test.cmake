# SPDX-License-Identifier: BSD-3-Clause
# check_layout.cmake looks at the project's own sources: in a git checkout,
# files nobody committed (a package build's obj-*/, a virtual environment's
# headers) are not faults, while a committed fault is; outside a checkout
# the whole tree is walked.
#   cmake -DCHECK=<check_layout.cmake> -DWORK=<scratch dir> -P check_layout_test.cmake
cmake_minimum_required(VERSION 3.16)
file(REMOVE_RECURSE ${WORK})
find_program(GIT_PROGRAM git)
if(NOT GIT_PROGRAM)
  message("skipped: no git")
  return()
endif()

function(put rel text)
  file(WRITE ${WORK}/${rel} "${text}\n")
endfunction()

function(expect what want)
  execute_process(COMMAND ${CMAKE_COMMAND} -DSRC=${WORK} -P ${CHECK} RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if((want STREQUAL "pass" AND NOT rc EQUAL 0) OR (want STREQUAL "fail" AND rc EQUAL 0))
    message(FATAL_ERROR "${what}: expected the check to ${want}, it gave ${rc}: ${err}")
  endif()
endfunction()

function(git)
  execute_process(COMMAND ${GIT_PROGRAM} -C ${WORK} -c user.name=t -c user.email=t@t ${ARGN} RESULT_VARIABLE rc OUTPUT_QUIET)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "git ${ARGN} failed")
  endif()
endfunction()

put(lpc/clean.cpp "#include \"dsp/kernel.h\"")
# What dpkg-buildpackage and a virtual environment leave in the clone.
put(obj-x86_64-linux-gnu/CMakeFiles/probe.c "#include <immintrin.h>\n__m256 x;")
put(venv/lib/numpy/core/include/simd.h "#include \"api/mervox.h\"\n__m128 y;")
expect("a tree that is no checkout, stray files and all" fail)

git(init -q)
git(add lpc/clean.cpp)
git(commit -q -m clean)
expect("a checkout whose untracked files break the rules" pass)

put(lpc/bad.cpp "__m128 z = _mm_setzero_ps();")
git(add lpc/bad.cpp)
expect("a checkout with a committed intrinsic outside x86/" fail)
file(REMOVE_RECURSE ${WORK})
