# C programs built the way the host is built: by a compiler of Microsoft's ABI. The tree's own
# compiler is GCC, which builds the DLL too; a program that takes the host's place is only a fair
# witness of the binary contract when its calling conventions, structure layouts and type widths
# are Microsoft's. clang in that mode compiles it against the Windows and C runtime headers that
# Wine ships for it, and lld-link links it against mingw-w64's import libraries and the C runtime
# DLL alone: there is no start-up object, so the program brings its own entry point.
#
#   quorlin_msabi_executable(NAME ENTRY SYMBOL SOURCES FILE... LIBRARIES LIB...)
#
# builds bin/NAME.exe from the C files, linked against the named import libraries and ucrtbase
# (the runtime these headers call), entered at SYMBOL. A target NAME builds it.

find_program(QUORLIN_CLANG clang REQUIRED)
find_program(QUORLIN_LLD_LINK lld-link REQUIRED)

set(QUORLIN_MSABI_TARGET ${QUORLIN_ARCH}-pc-windows-msvc)
set(QUORLIN_MSABI_INCLUDES /usr/include/wine/wine/msvcrt /usr/include/wine/wine/windows)
set(QUORLIN_MSABI_IMPORT_LIBRARIES ${CMAKE_FIND_ROOT_PATH}/lib)

function(quorlin_msabi_executable name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "ENTRY" "SOURCES;LIBRARIES")
  # The project's definitions, so that both compilers build the same code.
  get_target_property(definitions quorlin_options INTERFACE_COMPILE_DEFINITIONS)
  set(flags --target=${QUORLIN_MSABI_TARGET} -fms-extensions -O2 -Wall -Wextra -Wno-unused-parameter)
  foreach(definition IN LISTS definitions)
    list(APPEND flags -D${definition})
  endforeach()
  foreach(include IN LISTS QUORLIN_MSABI_INCLUDES)
    list(APPEND flags -isystem ${include})
  endforeach()

  set(objects_dir ${CMAKE_CURRENT_BINARY_DIR}/${name}.msabi)
  file(MAKE_DIRECTORY ${objects_dir})
  set(objects "")
  foreach(source IN LISTS arg_SOURCES)
    get_filename_component(source ${source} ABSOLUTE)
    get_filename_component(stem ${source} NAME_WE)
    set(object ${objects_dir}/${stem}.obj)
    add_custom_command(OUTPUT ${object}
      COMMAND ${QUORLIN_CLANG} ${flags} -MMD -MF ${object}.d -c ${source} -o ${object}
      DEPENDS ${source} DEPFILE ${object}.d
      COMMENT "Building C object ${name}.msabi/${stem}.obj (Microsoft's ABI)" VERBATIM)
    list(APPEND objects ${object})
  endforeach()

  set(libraries "")
  foreach(library IN LISTS arg_LIBRARIES ITEMS ucrtbase)
    list(APPEND libraries ${QUORLIN_MSABI_IMPORT_LIBRARIES}/lib${library}.a)
  endforeach()
  set(link_flags /nologo /subsystem:console /entry:${arg_ENTRY})
  # mingw-w64's import libraries carry no SafeSEH tables, which an x86 image that claims SafeSEH
  # must have for every object.
  if(QUORLIN_ARCH STREQUAL "i686")
    list(APPEND link_flags /safeseh:no)
  endif()
  set(program ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/${name}.exe)
  add_custom_command(OUTPUT ${program}
    COMMAND ${QUORLIN_LLD_LINK} ${link_flags} /out:${program} ${objects} ${libraries}
    DEPENDS ${objects}
    COMMENT "Linking ${name}.exe (Microsoft's ABI)" VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${program})
endfunction()
