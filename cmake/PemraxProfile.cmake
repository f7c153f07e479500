# Profile-guided optimisation of the release builds' machine (the core, the modules, the host, the
# runner and Pemrax.exe's entry): cmake/profileTraining.sh builds the same sources instrumented in
# <build>/profile/build, trains them on the interpreter benchmarks and writes the counts to
# <build>/profile/data, which this build's compiles read; any change to those sources or to the
# training programs makes a new profile first. The image builder and the test programs' own files
# are compiled as before. Measured (instructions, bench/run.sh --instructions; Pemrax.exe through
# bench/win32/run.sh --instructions): alloc 0.90x (0.92x), trees 0.93x, exceptions 0.93x, nlr 0.95x,
# nbody 0.98x, strings 0.98x (0.97x), sort 0.99x, the others within 1% (poly 1.004x, 1.008x).
# The counts follow the clock-driven interrupt checks, so two builds differ a little.
set(PEMRAX_PROFILED_TARGETS pemraxcore pemraxplugins ${PEMRAX_HOST_LIBRARY})
foreach(target pemraxrunner pemrax-run Pemrax)
  if(TARGET ${target})
    list(APPEND PEMRAX_PROFILED_TARGETS ${target})
  endif()
endforeach()
# Object names relative to the build directory, so that the training build's counts name the
# objects of this one.
set(pemrax_profile_path -fprofile-prefix-path=${CMAKE_BINARY_DIR})

# single: the interpreter's thread bumps the counters that matter, the ticker hardly any (atomic
# counting gave the same instructions to 1 in 10^6 in every case measured, and trains slower).
set(PEMRAX_PROFILE_UPDATE single CACHE STRING "How the training build counts: single or atomic")

if(PEMRAX_PROFILE_GENERATE)
  foreach(target ${PEMRAX_PROFILED_TARGETS})
    target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:C,CXX>:-fprofile-generate=${PEMRAX_PROFILE_GENERATE};-fprofile-update=${PEMRAX_PROFILE_UPDATE};${pemrax_profile_path}>")
  endforeach()
  if(TARGET pemrax-run)
    # the runner's exit writes the counts through __gcov_dump (imageRunner.cpp), which -u links in
    target_link_options(pemrax-run PRIVATE -fprofile-generate -Wl,-u,__gcov_dump)
  endif()
  if(TARGET Pemrax)
    set_target_properties(Pemrax PROPERTIES LINK_OPTIONS "-fprofile-generate")
  endif()
elseif(PEMRAX_PGO AND NOT PEMRAX_SANITIZE AND CMAKE_BUILD_TYPE STREQUAL "Release")
  set(profile ${CMAKE_BINARY_DIR}/profile)
  set(stamp ${profile}/stamp)
  file(GLOB_RECURSE profile_inputs CONFIGURE_DEPENDS
       ${PEMRAX_ROOT}/vm/* ${PEMRAX_ROOT}/plugins/* ${PEMRAX_ROOT}/platforms/* ${PEMRAX_ROOT}/tools/runners/*
       ${PEMRAX_ROOT}/image/kernel/*.st ${PEMRAX_ROOT}/bench/*.st)
  if(WIN32)
    # Images come from the image builder, which runs natively: a native tree of its own, just for
    # it, at -Os without link-time optimisation (quick to compile; it makes the images in moments).
    set(mkimage ${profile}/tools/bin/mkimage)
    set(mkimage_file ${mkimage})
    file(GLOB builder_inputs CONFIGURE_DEPENDS ${PEMRAX_ROOT}/tools/imagebuilder/* ${PEMRAX_ROOT}/vm/*.h)
    add_custom_command(OUTPUT ${mkimage}
      COMMAND ${CMAKE_COMMAND} -S ${PEMRAX_ROOT} -B ${profile}/tools -G Ninja
              -DCMAKE_TOOLCHAIN_FILE=${PEMRAX_ROOT}/cmake/linux-i686.cmake -DCMAKE_BUILD_TYPE=MinSizeRel
              -DPEMRAX_PGO=OFF > ${profile}/tools.log
      COMMAND ${CMAKE_COMMAND} --build ${profile}/tools --target mkimage >> ${profile}/tools.log
      DEPENDS ${builder_inputs}
      COMMENT "Building the image builder for the profile training")
    set(kind win32)
    set(toolchain ${PEMRAX_ROOT}/cmake/mingw-i686.cmake)
  else()
    set(mkimage mkimage)  # the target: the training waits for it and runs again when it changes
    set(mkimage_file $<TARGET_FILE:mkimage>)
    set(kind native)
    set(toolchain ${PEMRAX_ROOT}/cmake/linux-i686.cmake)
  endif()
  add_custom_command(OUTPUT ${stamp}
    COMMAND sh ${PEMRAX_ROOT}/cmake/profileTraining.sh ${kind} ${CMAKE_BINARY_DIR} ${toolchain}
            ${mkimage_file} ${stamp} ${PEMRAX_PROFILE_UPDATE}
    DEPENDS ${profile_inputs} ${mkimage} ${PEMRAX_ROOT}/cmake/profileTraining.sh ${PEMRAX_ROOT}/bench/lib.sh
            ${PEMRAX_ROOT}/CMakeLists.txt ${PEMRAX_ROOT}/cmake/PemraxProfile.cmake
    COMMENT "Training the instrumented machine for profile-guided optimisation"
    USES_TERMINAL)
  add_custom_target(pemrax-profile DEPENDS ${stamp})
  foreach(target ${PEMRAX_PROFILED_TARGETS})
    # partial training: code the training never ran is optimised as without a profile, not for size
    target_compile_options(${target} PRIVATE "$<$<COMPILE_LANGUAGE:C,CXX>:-fprofile-use=${profile}/data;${pemrax_profile_path};-fprofile-partial-training;-Wno-missing-profile>")
    add_dependencies(${target} pemrax-profile)
    get_target_property(sources ${target} SOURCES)
    set_source_files_properties(${sources} TARGET_DIRECTORY ${target} PROPERTIES OBJECT_DEPENDS ${stamp})
  endforeach()
endif()
