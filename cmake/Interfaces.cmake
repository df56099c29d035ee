# The interface declarations: widl compiles each .idl under interfaces/ into a C++ header and an
# identifiers file (the one definition of every GUID), and Quorlin.idl also into the type library.
find_program(WIDL NAMES ${QUORLIN_ARCH}-w64-mingw32-widl REQUIRED)
set(QUORLIN_WINE_IDL_DIR /usr/include/wine/wine/windows)
set(QUORLIN_GENERATED ${CMAKE_BINARY_DIR}/interfaces)
file(MAKE_DIRECTORY ${QUORLIN_GENERATED})

# widl's switches for an architecture: its pointer size, _WIN64 as the Windows SDK's compilers
# define it, and the folder of Wine's stdole2.tlb of the same bitness for importlib.
function(quorlin_widl_command arch out)
  if(arch STREQUAL "x86_64")
    set(cmd ${WIDL} -m64 -D_WIN64 -L/usr/lib/x86_64-linux-gnu/wine/x86_64-windows)
  elseif(arch STREQUAL "i686")
    set(cmd ${WIDL} -m32 -L/usr/lib/i386-linux-gnu/wine/i386-windows)
  else()
    message(FATAL_ERROR "no type library for architecture ${arch}")
  endif()
  set(${out} ${cmd} -I${QUORLIN_WINE_IDL_DIR} PARENT_SCOPE)
endfunction()

quorlin_widl_command(${QUORLIN_ARCH} widl_cmd)

function(quorlin_idl name)
  set(idl ${CMAKE_SOURCE_DIR}/interfaces/${name}.idl)
  set(h ${QUORLIN_GENERATED}/${name}.h)
  set(i ${QUORLIN_GENERATED}/${name}_i.c)
  add_custom_command(OUTPUT ${h} ${i}
    COMMAND ${widl_cmd} -h -o ${h} ${idl}
    COMMAND ${widl_cmd} -u -o ${i} ${idl}
    DEPENDS ${idl} VERBATIM)
endfunction()

quorlin_idl(Quorlin)
quorlin_idl(TavHost)

# The type library for the tree's architecture (its system kind and pointer-sized aliases follow
# it): widl's, rewritten by TypeLibOrder (under Wine, through the platform's own type library
# writer) with its descriptions in the order below, the order in which hosts reach them by index.
# widl always writes a base interface before the interfaces derived from it. TypeLibOrder is built
# for the same architecture and runs in the tree's own prefix, whose stdole2 has that bitness.
set(QUORLIN_TYPELIB_ORDER
  Quorlin ITavCustTableReplay ITavCustomReplay ITavCustomRecord UINT_PTR LONG_PTR tagTavRecordMsgStatus)

add_executable(TypeLibOrder ${CMAKE_SOURCE_DIR}/interfaces/TypeLibOrder.cpp)
target_include_directories(TypeLibOrder PRIVATE ${CMAKE_SOURCE_DIR})
target_link_options(TypeLibOrder PRIVATE -municode)
target_link_libraries(TypeLibOrder PRIVATE oleaut32 ole32 uuid)

function(quorlin_typelib arch tlb)
  quorlin_widl_command(${arch} cmd)
  set(idl ${CMAKE_SOURCE_DIR}/interfaces/Quorlin.idl)
  get_filename_component(dir ${tlb} DIRECTORY)
  get_filename_component(name ${tlb} NAME_WE)
  set(widl_tlb ${dir}/${name}.widl.tlb)
  add_custom_command(OUTPUT ${widl_tlb}
    COMMAND ${cmd} -DQUORLIN_TYPELIB -t -o ${widl_tlb} ${idl}
    DEPENDS ${idl} VERBATIM)
  add_custom_command(OUTPUT ${tlb}
    COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${QUORLIN_SOURCE_DATE_EPOCH}
      ${CMAKE_SOURCE_DIR}/tools/wine-run ${CMAKE_BINARY_DIR} $<TARGET_FILE:TypeLibOrder>
      ${name}.widl.tlb ${name}.tlb ${QUORLIN_TYPELIB_ORDER}
    DEPENDS ${widl_tlb} TypeLibOrder ${QUORLIN_SOURCE_DATE_EPOCH_FILE}
    WORKING_DIRECTORY ${dir} VERBATIM)
endfunction()

set(QUORLIN_TLB ${QUORLIN_GENERATED}/Quorlin.tlb)
quorlin_typelib(${QUORLIN_ARCH} ${QUORLIN_TLB})
add_custom_target(quorlin_tlb DEPENDS ${QUORLIN_TLB})

add_library(quorlin_interfaces STATIC
  ${QUORLIN_GENERATED}/Quorlin_i.c
  ${QUORLIN_GENERATED}/TavHost_i.c
  ${QUORLIN_GENERATED}/Quorlin.h
  ${QUORLIN_GENERATED}/TavHost.h)
target_include_directories(quorlin_interfaces PUBLIC ${QUORLIN_GENERATED} ${CMAKE_SOURCE_DIR})
target_link_libraries(quorlin_interfaces PUBLIC ole32 oleaut32 uuid user32 gdi32 kernel32)

# Embeds the type library as resource TYPELIB 1 in a target (the DLL, and test programs that
# serve dispatch calls from their own module).
function(quorlin_embed_typelib target)
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/module/TypeLib.rc)
  set_source_files_properties(${CMAKE_SOURCE_DIR}/module/TypeLib.rc PROPERTIES OBJECT_DEPENDS ${QUORLIN_TLB})
  target_include_directories(${target} PRIVATE ${QUORLIN_GENERATED})
  add_dependencies(${target} quorlin_tlb)
endfunction()
