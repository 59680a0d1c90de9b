# The effect module: its sources compiled once, into a static library (for
# the unit tests) and the loadable module itself, libqvvantorelle.so on Linux
# and QVVantorelle.dll on Windows x64.

set(VANT_MODULE_SOURCES
  entry/main_entry.cpp
  entry/registration.cpp
  entry/suite_handler.cpp
  params/params.cpp
  render/flow_pixel.cpp
  render/flow_rows.cpp
  render/pre_render.cpp
  render/render_entry.cpp
  render/render_flow.cpp
)
list(TRANSFORM VANT_MODULE_SOURCES PREPEND ${PROJECT_SOURCE_DIR}/)

if(WIN32)
  set(VANT_PLATFORM_TAG "Win x64")
else()
  set(VANT_PLATFORM_TAG "Linux x64")
endif()

function(vant_module_settings target)
  target_link_libraries(${target} PRIVATE hostmodel)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_definitions(${target} PRIVATE VANT_PLATFORM_TAG="${VANT_PLATFORM_TAG}")
  # The geometry's last bits follow the written grouping: no fused multiply-add.
  target_compile_options(${target} PRIVATE -ffp-contract=off)
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden
                                             VISIBILITY_INLINES_HIDDEN ON)
  vant_warnings(${target})
endfunction()

add_library(vantorelle_objects OBJECT ${VANT_MODULE_SOURCES})
vant_module_settings(vantorelle_objects)

add_library(vantorelle_effect STATIC $<TARGET_OBJECTS:vantorelle_objects>)
target_link_libraries(vantorelle_effect PUBLIC hostmodel)
target_include_directories(vantorelle_effect PUBLIC ${PROJECT_SOURCE_DIR})

add_library(qvvantorelle MODULE $<TARGET_OBJECTS:vantorelle_objects>)
target_link_libraries(qvvantorelle PRIVATE hostmodel)

if(WIN32)
  enable_language(RC)
  target_sources(qvvantorelle PRIVATE ${PROJECT_SOURCE_DIR}/Win/QVVantorelle.rc
                                      ${PROJECT_SOURCE_DIR}/Win/QVVantorelle.def)
  set_target_properties(qvvantorelle PROPERTIES PREFIX "" OUTPUT_NAME "QVVantorelle" SUFFIX ".dll")
  # The runtime goes inside the DLL, so its import table names only Windows
  # system DLLs.
  target_link_options(qvvantorelle PRIVATE -static -static-libgcc -static-libstdc++)
else()
  set_target_properties(qvvantorelle PROPERTIES PREFIX "lib" OUTPUT_NAME "qvvantorelle" SUFFIX ".so")
  set(VANT_EXPORT_MAP ${PROJECT_SOURCE_DIR}/entry/linux_exports.map)
  target_link_options(qvvantorelle PRIVATE -Wl,--version-script=${VANT_EXPORT_MAP} -Wl,--no-undefined)
  set_property(TARGET qvvantorelle APPEND PROPERTY LINK_DEPENDS ${VANT_EXPORT_MAP})
endif()
