# ams_add_model_library(<unit> <source folder> <output folder>): one plug-in
# <unit>.so that links the whole runtime, imports solvercore and exports
# exactly the twelve entry points. A unit's guide (<unit>_guide.cpp) goes to
# a data library of its own beside it, <unit>.guide, so that the model
# library's exports stay those twelve; the guide targets are listed in
# the global property AMS_GUIDES.
function(ams_add_model_library unit source_dir output_dir)
  file(GLOB unit_sources CONFIGURE_DEPENDS ${source_dir}/*.cpp)
  set(guide_source ${source_dir}/${unit}_guide.cpp)
  list(REMOVE_ITEM unit_sources ${guide_source})
  if(EXISTS ${guide_source})
    add_library(${unit}_guide MODULE ${guide_source})
    target_include_directories(${unit}_guide PRIVATE ${PROJECT_SOURCE_DIR}/runtime ${PROJECT_SOURCE_DIR}/kernel_api)
    target_link_options(${unit}_guide PRIVATE -Wl,--version-script=${PROJECT_SOURCE_DIR}/models/guide.map)
    set_target_properties(${unit}_guide PROPERTIES
      PREFIX "" SUFFIX "" OUTPUT_NAME ${unit}.guide
      LIBRARY_OUTPUT_DIRECTORY ${output_dir}
      CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
      LINK_DEPENDS ${PROJECT_SOURCE_DIR}/models/guide.map)
    set_property(GLOBAL APPEND PROPERTY AMS_GUIDES ${unit}_guide)
  endif()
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
