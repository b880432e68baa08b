# Debian's split OpenCV packages (libopencv-core-dev, ...) ship headers and
# libraries but no OpenCVConfig.cmake or pkg-config file (those come with the
# whole libopencv-dev). Find the four modules the project uses directly.
find_path(OpenCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4)

set(OpenCV_LIBS)
set(_lumisign_opencv_missing)
foreach(module IN LISTS OpenCV_FIND_COMPONENTS)
    find_library(OpenCV_${module}_LIBRARY NAMES opencv_${module})
    if(OpenCV_${module}_LIBRARY)
        if(NOT TARGET opencv_${module})
            add_library(opencv_${module} UNKNOWN IMPORTED)
            set_target_properties(opencv_${module} PROPERTIES
                IMPORTED_LOCATION ${OpenCV_${module}_LIBRARY}
                INTERFACE_INCLUDE_DIRECTORIES ${OpenCV_INCLUDE_DIR})
        endif()
        list(APPEND OpenCV_LIBS opencv_${module})
    else()
        list(APPEND _lumisign_opencv_missing opencv_${module})
    endif()
endforeach()

if(OpenCV_INCLUDE_DIR AND EXISTS ${OpenCV_INCLUDE_DIR}/opencv2/core/version.hpp)
    file(STRINGS ${OpenCV_INCLUDE_DIR}/opencv2/core/version.hpp _lumisign_opencv_version
        REGEX "#define CV_VERSION_(MAJOR|MINOR|REVISION) ")
    string(REGEX REPLACE ".*MAJOR +([0-9]+).*MINOR +([0-9]+).*REVISION +([0-9]+).*" "\\1.\\2.\\3"
        OpenCV_VERSION "${_lumisign_opencv_version}")
endif()

if(_lumisign_opencv_missing)
    set(OpenCV_LIBS)
endif()
set(OpenCV_INCLUDE_DIRS ${OpenCV_INCLUDE_DIR})
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(OpenCV
    REQUIRED_VARS OpenCV_INCLUDE_DIR OpenCV_LIBS
    VERSION_VAR OpenCV_VERSION
    REASON_FAILURE_MESSAGE "missing: ${_lumisign_opencv_missing}")
