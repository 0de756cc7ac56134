# Run as `cmake -DFILE=<x.grpc.pb.h> -P RenameCallbackApi.cmake`.
# grpc_cpp_plugin names the callback-API flavour of every service
# `<Service>::CallbackService`; for a service itself called CallbackService
# that nested name collides with the class. It becomes CallbackApiService.
file(READ "${FILE}" text)
string(REPLACE "> CallbackService;" "> CallbackApiService;" text "${text}")
string(REPLACE "typedef CallbackService ExperimentalCallbackService;"
               "typedef CallbackApiService ExperimentalCallbackService;" text "${text}")
file(WRITE "${FILE}" "${text}")
