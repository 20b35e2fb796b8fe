# Fails unless the shared library defines exactly the three entry points
# and imports no allocator.
execute_process(COMMAND nm -D --defined-only ${LIB} OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${out}")
set(names)
foreach(l ${lines})
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" n "${l}")
  list(APPEND names ${n})
endforeach()
list(SORT names)
if(NOT names STREQUAL "EncSoundFrame;INITenc;SetVadThr")
  message(FATAL_ERROR "unexpected exported symbols: ${names}")
endif()
message(STATUS "exports: ${names}")

# Nothing is allocated, at load or per frame: the library must not even
# import an allocator.
execute_process(COMMAND nm -D --undefined-only ${LIB} OUTPUT_VARIABLE undef RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIB}")
endif()
if(undef MATCHES "(^|[ \n])(malloc|calloc|realloc|free|posix_memalign|aligned_alloc|_Znw[jm]|_Zna[jm])(@|\n)")
  message(FATAL_ERROR "the library imports an allocator:\n${undef}")
endif()
