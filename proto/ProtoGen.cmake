# zv_proto_library(NAME PROTOS a.proto ... DEPS ...): compiles .proto files of
# the calling folder at build time (protoc + grpc_cpp_plugin) into a library.
# Imports are rooted at the repository root ("proto/types.proto"), and the
# generated headers are included the same way ("proto/types.pb.h").
include_guard(GLOBAL)

function(zv_proto_library name)
  cmake_parse_arguments(ARG "" "" "PROTOS;DEPS" ${ARGN})
  file(RELATIVE_PATH rel "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}")
  set(sources)
  foreach(proto IN LISTS ARG_PROTOS)
    get_filename_component(stem "${proto}" NAME_WE)
    set(out "${PROJECT_BINARY_DIR}/${rel}")
    set(generated
      "${out}/${stem}.pb.cc" "${out}/${stem}.pb.h"
      "${out}/${stem}.grpc.pb.cc" "${out}/${stem}.grpc.pb.h")
    set(fixup)
    if(stem STREQUAL "callback")
      # callback.proto declares a service named CallbackService.
      set(fixup COMMAND ${CMAKE_COMMAND} -DFILE=${out}/${stem}.grpc.pb.h
                        -P ${PROJECT_SOURCE_DIR}/proto/RenameCallbackApi.cmake)
    endif()
    add_custom_command(
      OUTPUT ${generated}
      COMMAND ${CMAKE_COMMAND} -E make_directory "${out}"
      COMMAND ${PROTOC}
        --proto_path=${PROJECT_SOURCE_DIR}
        --cpp_out=${PROJECT_BINARY_DIR}
        --grpc_out=${PROJECT_BINARY_DIR}
        --plugin=protoc-gen-grpc=${GRPC_CPP_PLUGIN}
        "${rel}/${proto}"
      ${fixup}
      DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/${proto}" "${PROJECT_SOURCE_DIR}/proto/RenameCallbackApi.cmake"
      WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}"
      COMMENT "Generating C++ from ${rel}/${proto}"
      VERBATIM)
    list(APPEND sources "${out}/${stem}.pb.cc" "${out}/${stem}.grpc.pb.cc")
  endforeach()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} protobuf::libprotobuf gRPC::grpc++)
  # Generated code is not ours to keep warning-free; sources added to the
  # library later keep their warnings.
  set_source_files_properties(${sources} PROPERTIES COMPILE_OPTIONS -w)
endfunction()
