# The firmware image SetupDriver.efi: the driver's sources (all but the
# *_host.cpp files) compiled freestanding for the x86-64 UEFI target and
# linked with lld-link into a relocatable PE32+ boot-service driver that
# imports nothing.
#
# Target:  setup_efi_image (part of ALL)
# Output:  ${SETUP_EFI_IMAGE}, i.e. <build>/SetupDriver.efi, with the link
#          map beside it (SetupDriver.map) and the objects under
#          <build>/efi_image/.
#
# driver/CMakeLists.txt fills SETUP_DRIVER_IMAGE_SOURCES, and it is added
# after this file is included, so the image rules are made by a call
# deferred to the end of the top-level directory.

set(SETUP_EFI_IMAGE ${CMAKE_BINARY_DIR}/SetupDriver.efi)

if(NOT SETUP_BUILD_IMAGE)
  return()
endif()

# The image is always built by clang, whatever compiles the host code.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND NOT SETUP_EFI_CXX)
  set(SETUP_EFI_CXX ${CMAKE_CXX_COMPILER} CACHE FILEPATH "clang++ that compiles the firmware image")
endif()
find_program(SETUP_EFI_CXX NAMES clang++ clang++-14 DOC "clang++ that compiles the firmware image")
find_program(SETUP_EFI_LINKER NAMES lld-link lld-link-14 DOC "lld-link that links the firmware image")
if(NOT SETUP_EFI_CXX OR NOT SETUP_EFI_LINKER)
  message(FATAL_ERROR "SetupDriver.efi needs clang++ and lld-link (tools/install-deps.sh installs "
                      "them); configure with -DSETUP_BUILD_IMAGE=OFF to build without the image.")
endif()

execute_process(COMMAND ${SETUP_EFI_CXX} -print-resource-dir
                OUTPUT_VARIABLE SETUP_EFI_RESOURCE_DIR OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE _setup_efi_rc)
if(NOT _setup_efi_rc EQUAL 0 OR NOT EXISTS ${SETUP_EFI_RESOURCE_DIR}/include/stdint.h)
  message(FATAL_ERROR "cannot find the compiler headers of ${SETUP_EFI_CXX}")
endif()

# -nostdinc (which also drops the C++ library headers) with the compiler's
# own include directory as the only system directory: the image can reach
# stdint.h, stddef.h and stdarg.h of the compiler, and no header of the host.
set(SETUP_EFI_CXX_FLAGS
    --target=x86_64-unknown-windows
    -std=c++20 -ffunction-sections
    -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -fshort-wchar -mno-red-zone -fno-stack-protector -mno-stack-arg-probe
    -nostdinc -isystem ${SETUP_EFI_RESOURCE_DIR}/include
    -mno-incremental-linker-compatible
    -Wall -Wextra -Wno-unused-parameter)

# A boot-service driver (subsystem 11) is an executable image loaded at any
# address: base relocations stay in, and no library is linked. Each function
# has a section of its own (-ffunction-sections), so that /opt:ref leaves
# out the functions that nothing in the image calls.
set(SETUP_EFI_LINK_FLAGS
    /nologo /machine:x64 /subsystem:efi_boot_service_driver /entry:SetupDriverEntry
    /nodefaultlib /fixed:no /dynamicbase /opt:ref /Brepro)

# One object of an image: SOURCE compiled freestanding into OBJECT with the
# optimisation flag and the include flags (a list, or a generator
# expression giving one).
function(setup_efi_object source object optimize include_flags what)
  get_filename_component(object_dir ${object} DIRECTORY)
  file(MAKE_DIRECTORY ${object_dir})
  add_custom_command(
    OUTPUT ${object}
    COMMAND ${SETUP_EFI_CXX} ${SETUP_EFI_CXX_FLAGS} ${optimize} "${include_flags}"
            -MD -MT ${object} -MF ${object}.d -c ${source} -o ${object}
    DEPENDS ${source}
    DEPFILE ${object}.d
    COMMENT "Compiling ${what}"
    COMMAND_EXPAND_LISTS VERBATIM)
endfunction()

# Another freestanding image with the same compiler and flags:
#
#   setup_add_efi_program(<target> OUTPUT <file.efi> SUBSYSTEM <lld-link subsystem>
#                         ENTRY <symbol> SOURCES <file.cpp>... [INCLUDES <dir>...]
#                         [OPTIMIZE <flag>])
#
# compiles each source into <build>/efi_programs/<target>/ (its path below
# the source tree), links them with nothing else into OUTPUT (with a link
# map beside it) and adds <target> to ALL. The include directories always
# hold the source tree's root and driver/ (the published layouts). The
# objects, in source order, are the global property
# SETUP_EFI_PROGRAM_OBJECTS_<target>.
function(setup_add_efi_program name)
  cmake_parse_arguments(P "" "OUTPUT;SUBSYSTEM;ENTRY;OPTIMIZE" "SOURCES;INCLUDES" ${ARGN})
  set(include_flags -I${CMAKE_SOURCE_DIR} -I${CMAKE_SOURCE_DIR}/driver)
  foreach(dir ${P_INCLUDES})
    list(APPEND include_flags -I${dir})
  endforeach()
  set(objects)
  foreach(source ${P_SOURCES})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${source})
    string(REGEX REPLACE "\\.cpp$" ".obj" rel_obj ${rel})
    set(object ${CMAKE_BINARY_DIR}/efi_programs/${name}/${rel_obj})
    setup_efi_object(${source} ${object} "${P_OPTIMIZE}" "${include_flags}" "${rel} for ${name}")
    list(APPEND objects ${object})
  endforeach()
  get_filename_component(out_dir ${P_OUTPUT} DIRECTORY)
  get_filename_component(out_stem ${P_OUTPUT} NAME_WE)
  add_custom_command(
    OUTPUT ${P_OUTPUT}
    COMMAND ${SETUP_EFI_LINKER} /nologo /machine:x64 /subsystem:${P_SUBSYSTEM} /entry:${P_ENTRY}
            /nodefaultlib /fixed:no /dynamicbase /opt:ref /Brepro /map:${out_dir}/${out_stem}.map
            /out:${P_OUTPUT} ${objects}
    DEPENDS ${objects}
    BYPRODUCTS ${out_dir}/${out_stem}.map
    COMMENT "Linking ${out_stem}.efi"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${P_OUTPUT})
  set_property(GLOBAL PROPERTY SETUP_EFI_PROGRAM_OBJECTS_${name} "${objects}")
endfunction()

function(setup_add_efi_image)
  if(NOT SETUP_DRIVER_IMAGE_SOURCES)
    message(FATAL_ERROR "SETUP_DRIVER_IMAGE_SOURCES is empty: driver/CMakeLists.txt must set it")
  endif()

  # The same include directories as the host objects of the driver.
  set(includes "$<TARGET_PROPERTY:setup_driver_objs,INCLUDE_DIRECTORIES>")
  set(include_flags "$<$<BOOL:${includes}>:-I$<JOIN:${includes},;-I>>")

  set(objects)
  foreach(source ${SETUP_DRIVER_IMAGE_SOURCES})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/driver ${source})
    string(REGEX REPLACE "\\.cpp$" ".obj" rel_obj ${rel})
    set(object ${CMAKE_BINARY_DIR}/efi_image/${rel_obj})
    # The format engines run for every text of every page: built for speed.
    # The rest runs once a boot: built for size.
    if(rel MATCHES "^format/")
      set(optimize -O2)
    else()
      set(optimize -Os)
    endif()
    setup_efi_object(${source} ${object} ${optimize} "${include_flags}" "${rel} for SetupDriver.efi")
    list(APPEND objects ${object})
  endforeach()

  get_filename_component(image_dir ${SETUP_EFI_IMAGE} DIRECTORY)
  get_filename_component(image_stem ${SETUP_EFI_IMAGE} NAME_WE)
  add_custom_command(
    OUTPUT ${SETUP_EFI_IMAGE}
    COMMAND ${SETUP_EFI_LINKER} ${SETUP_EFI_LINK_FLAGS} /map:${image_dir}/${image_stem}.map
            /out:${SETUP_EFI_IMAGE} ${objects}
    DEPENDS ${objects}
    BYPRODUCTS ${image_dir}/${image_stem}.map
    COMMENT "Linking SetupDriver.efi"
    VERBATIM)
  add_custom_target(setup_efi_image ALL DEPENDS ${SETUP_EFI_IMAGE})

  if(TARGET setup_formsets_generated)
    add_dependencies(setup_efi_image setup_formsets_generated)
  endif()

  # tests/image checks the finished image.
  if(TARGET test_image)
    add_dependencies(test_image setup_efi_image)
    target_compile_definitions(test_image PRIVATE SETUP_EFI_IMAGE_PATH="${SETUP_EFI_IMAGE}")
  endif()
endfunction()

cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL setup_add_efi_image)
