# SPDX-License-Identifier: BSD-3-Clause
# Fails unless the shared library LIB defines exactly the names that the
# Windows export list DEF names, and unless only the handle API's create and
# destroy allocate: the codec objects (the archive CORE) import no allocator
# at all, and the library only malloc and free.
file(STRINGS ${DEF} deflines REGEX "^[ \t]+[A-Za-z_][A-Za-z0-9_]*[ \t]+@[0-9]+")
set(expected)
foreach(l ${deflines})
  string(REGEX REPLACE "^[ \t]+([A-Za-z_][A-Za-z0-9_]*).*" "\\1" n "${l}")
  list(APPEND expected ${n})
endforeach()
list(SORT expected)

# Sets OUT to what nm prints for FILE with the options that follow.
function(run_nm out file)
  execute_process(COMMAND nm ${ARGN} ${file} OUTPUT_VARIABLE o RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm failed on ${file}")
  endif()
  set(${out} "${o}" PARENT_SCOPE)
endfunction()

run_nm(out ${LIB} -D --defined-only)
string(REGEX MATCHALL "[^\n]+" lines "${out}")
set(names)
foreach(l ${lines})
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" n "${l}")
  list(APPEND names ${n})
endforeach()
list(SORT names)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "unexpected exported symbols: ${names}\nexpected (from ${DEF}): ${expected}")
endif()
message(STATUS "exports: ${names}")

set(allocators "(malloc|calloc|realloc|free|posix_memalign|aligned_alloc|memalign|valloc|_Znw[jm]|_Zna[jm]|_ZdlPv|_ZdaPv)")
run_nm(undef ${LIB} -D --undefined-only)
string(REGEX MATCHALL "[^\n]+" lines "${undef}")
foreach(l ${lines})
  string(REGEX REPLACE "^ *U +" "" n "${l}")
  string(REGEX REPLACE "@.*" "" n "${n}")
  if(n MATCHES "^${allocators}" AND NOT n MATCHES "^(malloc|free)$")
    message(FATAL_ERROR "the library imports ${n}; only malloc and free (create and destroy) may be")
  endif()
endforeach()

# Nothing in the codec allocates, at load or per frame.
run_nm(undef ${CORE} --undefined-only)
if(undef MATCHES "(^|[ \n])${allocators}(@|\n)")
  message(FATAL_ERROR "the codec objects import an allocator:\n${undef}")
endif()
