# The interface declarations: widl compiles each .idl under interfaces/ into a C++ header and an
# identifiers file (the one definition of every GUID), and Quorlin.idl also into the type library.
find_program(WIDL NAMES i686-w64-mingw32-widl REQUIRED)
set(QUORLIN_WINE_IDL_DIR /usr/include/wine/wine/windows)
set(QUORLIN_STDOLE_DIR /usr/lib/i386-linux-gnu/wine/i386-windows)
set(QUORLIN_GENERATED ${CMAKE_BINARY_DIR}/interfaces)
file(MAKE_DIRECTORY ${QUORLIN_GENERATED})

set(widl_cmd ${WIDL} -m32 -I${QUORLIN_WINE_IDL_DIR} -L${QUORLIN_STDOLE_DIR})

function(quorlin_idl name)
  set(idl ${CMAKE_SOURCE_DIR}/interfaces/${name}.idl)
  set(h ${QUORLIN_GENERATED}/${name}.h)
  set(i ${QUORLIN_GENERATED}/${name}_i.c)
  add_custom_command(OUTPUT ${h} ${i}
    COMMAND ${widl_cmd} -h -o ${h} ${idl}
    COMMAND ${widl_cmd} -u -o ${i} ${idl}
    DEPENDS ${idl} VERBATIM)
  set(QUORLIN_IDL_OUTPUTS ${QUORLIN_IDL_OUTPUTS} ${h} ${i} PARENT_SCOPE)
endfunction()

quorlin_idl(Quorlin)
quorlin_idl(TavHost)

# The type library: widl's, rewritten by TypeLibOrder (under Wine, through the platform's own type
# library writer) with its descriptions in the order below, the order in which hosts reach them by
# index. widl always writes a base interface before the interfaces derived from it.
set(QUORLIN_TYPELIB_ORDER
  Quorlin ITavCustTableReplay ITavCustomReplay ITavCustomRecord UINT_PTR LONG_PTR tagTavRecordMsgStatus)
set(QUORLIN_WIDL_TLB ${QUORLIN_GENERATED}/Quorlin.widl.tlb)
set(QUORLIN_TLB ${QUORLIN_GENERATED}/Quorlin.tlb)
add_custom_command(OUTPUT ${QUORLIN_WIDL_TLB}
  COMMAND ${widl_cmd} -DQUORLIN_TYPELIB -t -o ${QUORLIN_WIDL_TLB} ${CMAKE_SOURCE_DIR}/interfaces/Quorlin.idl
  DEPENDS ${CMAKE_SOURCE_DIR}/interfaces/Quorlin.idl VERBATIM)

add_executable(TypeLibOrder ${CMAKE_SOURCE_DIR}/interfaces/TypeLibOrder.cpp)
target_include_directories(TypeLibOrder PRIVATE ${CMAKE_SOURCE_DIR})
target_link_options(TypeLibOrder PRIVATE -municode)
target_link_libraries(TypeLibOrder PRIVATE oleaut32 ole32 uuid)

# The step asks wine-run for a Wine session of its own, which it ends: a wineserver left behind
# would be found by the test run that follows a build.
add_custom_command(OUTPUT ${QUORLIN_TLB}
  COMMAND ${CMAKE_COMMAND} -E env QUORLIN_WINE_SESSION=own
    ${CMAKE_SOURCE_DIR}/tools/wine-run ${CMAKE_BINARY_DIR} $<TARGET_FILE:TypeLibOrder>
    Quorlin.widl.tlb Quorlin.tlb ${QUORLIN_TYPELIB_ORDER}
  DEPENDS ${QUORLIN_WIDL_TLB} TypeLibOrder
  WORKING_DIRECTORY ${QUORLIN_GENERATED} VERBATIM)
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
