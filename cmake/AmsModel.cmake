# ams_add_model_library(<unit> <source folder> <output folder>): one plug-in
# <unit>.so that links the whole runtime, imports solvercore and exports
# exactly the twelve entry points and, when the unit has one, its guide.
function(ams_add_model_library unit source_dir output_dir)
  file(GLOB unit_sources CONFIGURE_DEPENDS ${source_dir}/*.cpp)
  add_library(${unit} MODULE ${unit_sources})
  target_compile_definitions(${unit} PRIVATE AMS_BUILD_UNIX_SECONDS=${AMS_BUILD_UNIX_SECONDS})
  target_link_libraries(${unit} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,amsruntime>" solvercore)
  target_link_options(${unit} PRIVATE
    -Wl,--version-script=${PROJECT_SOURCE_DIR}/models/exports.map
    -Wl,-Bsymbolic -Wl,--no-undefined -Wl,--no-as-needed)
  set_target_properties(${unit} PROPERTIES
    PREFIX "" OUTPUT_NAME ${unit}
    LIBRARY_OUTPUT_DIRECTORY ${output_dir}
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
    BUILD_RPATH "$ORIGIN/../lib" INSTALL_RPATH "$ORIGIN/${AMS_LIB_FROM_MODELS}"
    LINK_DEPENDS ${PROJECT_SOURCE_DIR}/models/exports.map)
endfunction()
