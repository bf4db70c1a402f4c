# Code that ships on the device: no exceptions, no RTTI, and nothing linked
# that the program does not call (every shared library loaded costs start-up
# time on each request).
function(brenvo_product target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions -fno-rtti>
    -ffunction-sections -fdata-sections)
  target_link_options(${target} PRIVATE -Wl,--as-needed)
endfunction()

# A program or shared library whose C++ uses nothing of the C++ runtime is
# linked as C, so that libstdc++ does not enter its NEEDED list.
function(brenvo_link_as_c target)
  set_target_properties(${target} PROPERTIES LINKER_LANGUAGE C)
  target_link_options(${target} PRIVATE -Wl,--gc-sections)
endfunction()

# A module of the interface: a static library of its main source file and
# its one header (more sources with target_sources, private headers beside
# them, not installed), installed for the interface's other programs to link
# (exported for find_package(brenvo) and listed in brenvo.pc,
# cmake/Deploy.cmake).
function(brenvo_module target source header)
  add_library(${target} STATIC ${source})
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/brenvo>)
  set_target_properties(${target} PROPERTIES PUBLIC_HEADER ${header})
  brenvo_product(${target})
  set_property(GLOBAL APPEND PROPERTY BRENVO_MODULES ${target})
  install(TARGETS ${target} EXPORT brenvoTargets
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/brenvo)
endfunction()
