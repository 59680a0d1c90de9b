# The `vantorelle` program run with bad inputs: each case checks the exit code
# (2 usage, 1 failure), the message, and that no output was created or damaged.
add_executable(cli_make_fixtures make_fixtures.cpp)
target_link_libraries(cli_make_fixtures PRIVATE vantorelle_renderer)
vant_warnings(cli_make_fixtures)

# Modules to refuse: one registers another kind, one exports nothing.
add_library(cli_other_module MODULE other_module.cpp)
add_library(cli_no_entry_module MODULE other_module.cpp)
target_compile_definitions(cli_no_entry_module PRIVATE VANT_NO_ENTRY_POINTS)
add_library(cli_failing_module MODULE other_module.cpp)
target_compile_definitions(cli_failing_module PRIVATE VANT_FAILING_EFFECT)
foreach(t cli_other_module cli_no_entry_module cli_failing_module)
  target_include_directories(${t} PRIVATE ${PROJECT_SOURCE_DIR})
  vant_warnings(${t})
  set_target_properties(${t} PROPERTIES CXX_VISIBILITY_PRESET hidden
                                        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endforeach()

set(FIX ${CMAKE_CURRENT_BINARY_DIR}/fixtures)
set(RUNS ${CMAKE_CURRENT_BINARY_DIR}/runs)
set(V $<TARGET_FILE:vantorelle>)
set(MOD --module $<TARGET_FILE:qvvantorelle>)

add_test(NAME cli.program.fixtures COMMAND cli_make_fixtures ${FIX})
set_tests_properties(cli.program.fixtures PROPERTIES FIXTURES_SETUP cli_fixtures)

# vant_cli_expect(NAME EXIT_CODE REGEX [LIMIT_KB n] [PREVIOUS file] ARGS ...)
function(vant_cli_expect name code regex)
  cmake_parse_arguments(E "" "LIMIT_KB" "PREVIOUS;ARGS" ${ARGN})
  set(extra)
  if(E_LIMIT_KB)
    list(APPEND extra --limit-kb ${E_LIMIT_KB})
  endif()
  if(E_PREVIOUS)
    list(APPEND extra --previous ${E_PREVIOUS})  # a file and the name to give it
  endif()
  add_test(NAME cli.program.${name}
           COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/expect.sh ${RUNS}/${name} ${code} ${regex} ${extra}
                   -- ${V} ${E_ARGS})
  set_tests_properties(cli.program.${name} PROPERTIES FIXTURES_REQUIRED cli_fixtures
                       ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp")
endfunction()

# Inputs.
vant_cli_expect(missing_input 1 "cannot read '.*/missing.png': no such file"
                ARGS render ${FIX}/missing.png -o out.png ${MOD})
vant_cli_expect(folder_input 1 "cannot read '.*/fixtures': it is a folder"
                ARGS render ${FIX} -o out.png ${MOD})
vant_cli_expect(truncated_input 1 "cannot read '.*/truncated.png'"
                ARGS render ${FIX}/truncated.png -o out.png ${MOD})
vant_cli_expect(non_image_input 1 "cannot read '.*/not-an-image.png': not an image file"
                ARGS render ${FIX}/not-an-image.png -o out.png ${MOD})
vant_cli_expect(empty_input 1 "cannot read '.*/empty.png': the file is empty"
                ARGS render ${FIX}/empty.png -o out.png ${MOD})
vant_cli_expect(too_many_pixels 1 "small.png' is 64 x 36 = 2304 pixels, more than the limit of 2000.*--max-image-pixels"
                ARGS render ${FIX}/small.png -o out.png --max-image-pixels 2000 ${MOD})
vant_cli_expect(missing_frame 1 "frame 3 of the sequence is missing: '.*/gap.0003.png'"
                ARGS render "${FIX}/gap.####.png" -o "out.####.png" --frames 1-4 ${MOD})
vant_cli_expect(frame_of_another_size 1 "frame 2 \\('.*/size.0002.png'\\) is 20 x 11, but frame 1 is 20 x 10"
                ARGS render "${FIX}/size.####.png" -o "out.####.png" ${MOD})
vant_cli_expect(no_frames_found 1 "no frames of the sequence '.*/none.####.png' were found"
                ARGS render "${FIX}/none.####.png" -o "out.####.png" ${MOD})
# What is not a regular file is refused at once, naming what it is: reading
# a named pipe would wait for ever, a device never ends.
vant_cli_expect(fifo_input 1 "cannot read '.*/pipe.png': it is a named pipe \\(FIFO\\), not a regular file"
                ARGS render ${FIX}/pipe.png -o out.png ${MOD})
vant_cli_expect(link_to_fifo_input 1 "cannot read '.*/link-to-pipe.png': it is a named pipe"
                ARGS render ${FIX}/link-to-pipe.png -o out.png ${MOD})
foreach(device zero urandom)
  vant_cli_expect(device_input_${device} 1 "cannot read '/dev/${device}': it is a character device, not a regular file"
                  ARGS render /dev/${device} -o out.png ${MOD})
endforeach()
vant_cli_expect(fifo_frame 1 "frame 1: cannot read '.*/fifo.0001.png': it is a named pipe"
                ARGS render "${FIX}/fifo.####.png" -o "out.####.png" ${MOD})
vant_cli_expect(preview_fifo_input 1 "cannot read '.*/pipe.png': it is a named pipe"
                ARGS preview ${FIX}/pipe.png ${MOD})

# Values.
vant_cli_expect(amount_above_range 2 "--amount1: 1600.5 is outside the valid range of Amount 1, -1600 to 1600"
                ARGS render ${FIX}/small.png -o out.png --amount1 1600.5 ${MOD})
vant_cli_expect(keyed_amount_below_range 2 "--key amount2@4=-2000: -2000 is outside the valid range of Amount 2, -1600 to 1600"
                ARGS render ${FIX}/small.png -o out.png --key amount2@4=-2000 ${MOD})
vant_cli_expect(falloff_out_of_range 2 "--falloff: 10.5 is outside the valid range of Falloff, 0 to 10"
                ARGS render ${FIX}/small.png -o out.png --falloff 10.5 ${MOD})
vant_cli_expect(negative_falloff 2 "Falloff, 0 to 10"
                ARGS render ${FIX}/small.png -o out.png --falloff=-1 ${MOD})
vant_cli_expect(malformed_point 2 "--knot1: '12' is not a point. write X,Y"
                ARGS render ${FIX}/small.png -o out.png --knot1 12 ${MOD})
vant_cli_expect(malformed_keyed_point 2 "--key knot2@1=3:4: '3:4' is not a point"
                ARGS render ${FIX}/small.png -o out.png "--key=knot2@1=3:4" ${MOD})
vant_cli_expect(malformed_region 2 "--region: '0,0,10' is not a region"
                ARGS render ${FIX}/small.png -o out.png --region 0,0,10 ${MOD})
vant_cli_expect(empty_region 2 "--region: '5,5,5,9' is empty"
                ARGS render ${FIX}/small.png -o out.png --region 5,5,5,9 ${MOD})
vant_cli_expect(region_outside_layer 2 "--region: 0,0,65,36 reaches outside the layer, which is 64 x 36"
                ARGS render ${FIX}/small.png -o out.png --region 0,0,65,36 ${MOD})
vant_cli_expect(bad_choice 2 "--antialiasing: 'ultra' is not a choice of Antialiasing. use low, medium, high"
                ARGS render ${FIX}/small.png -o out.png --antialiasing ultra ${MOD})
vant_cli_expect(no_frames_in_flight 2 "--frames-in-flight: 0 is outside the valid range 1 to 64"
                ARGS render ${FIX}/small.png -o "out.####.png" --frames 1-3 --frames-in-flight 0 ${MOD})
vant_cli_expect(unknown_option 2 "bogus"
                ARGS render ${FIX}/small.png -o out.png --bogus 3 ${MOD})
vant_cli_expect(unknown_key 2 "there is no control named 'amount3'"
                ARGS render ${FIX}/small.png -o out.png --key amount3@1=4 ${MOD})
vant_cli_expect(frames_beyond_the_limit 2 "--frames: '1-1000000000': frame numbers run from -99999999 to 99999999"
                ARGS render ${FIX}/small.png -o "out.####.png" --frames 1-1000000000 ${MOD})
vant_cli_expect(unknown_option_before_missing_output 2 "unknown option '--bogus'"
                ARGS render --bogus ${MOD})
vant_cli_expect(missing_output 2 "-o OUTPUT is required"
                ARGS render ${FIX}/small.png ${MOD})
vant_cli_expect(unknown_command 2 "unknown command 'bogus'"
                ARGS bogus -o out.png)
vant_cli_expect(no_command 2 "no command given"
                ARGS)
# `help` is a command: the help on standard output, exit 0.
add_test(NAME cli.program.help_command
         COMMAND sh -c "out=$(\"$0\" help) && printf '%s' \"$out\" | grep -q 'render  *Render' &&
                        out=$(\"$0\" help render) && printf '%s' \"$out\" | grep -q -- '--amount1' &&
                        out=$(\"$0\" help preview) && printf '%s' \"$out\" | grep -q -- '--port'" ${V})

# Outputs.
vant_cli_expect(output_folder_missing 1 "cannot write 'nowhere/out.png': the folder 'nowhere' does not exist"
                ARGS render ${FIX}/small.png -o nowhere/out.png ${MOD})
vant_cli_expect(output_folder_is_a_file 1 "'.*/small.png' is not a folder"
                ARGS render ${FIX}/small.png -o ${FIX}/small.png/out.png ${MOD})
vant_cli_expect(unknown_extension 2 "unknown output extension '.xyz'"
                ARGS render ${FIX}/small.png -o out.xyz ${MOD})
# An output that is the input is refused, naming both (the input survives:
# the folder is checked unchanged); -n refuses an output that exists.
vant_cli_expect(output_is_the_input 2 "vantorelle: error: -o: 'same.png' is the input 'same.png' \\(the same file\\).*--overwrite-input"
                PREVIOUS ${FIX}/small.png same.png ARGS render same.png -o same.png ${MOD})
vant_cli_expect(map_is_the_input 2 "--st-map: './same.exr' is the input 'same.exr'"
                PREVIOUS ${FIX}/small.exr same.exr ARGS render same.exr -o out.exr --st-map ./same.exr ${MOD})
vant_cli_expect(no_clobber 1 "vantorelle: error: -o: 'out.png' exists, and --no-clobber keeps every existing file"
                PREVIOUS ${FIX}/small.png out.png ARGS render ${FIX}/small.png -o out.png -n -q -v ${MOD})
# A name the folder takes, whose temporary beside it would be too long; one the folder does not take.
string(REPEAT n 246 VANT_LONG_NAME)
vant_cli_expect(output_name_too_long_for_its_temporary 1
                "cannot write '${VANT_LONG_NAME}.png': the name is 250 bytes long and the temporary file written beside it first 19 bytes longer.*at most 255 bytes. use a name of at most 236 bytes"
                ARGS render ${FIX}/small.png -o ${VANT_LONG_NAME}.png ${MOD})
vant_cli_expect(output_name_too_long 1 "the name is 496 bytes long, more than the 255 bytes"
                ARGS render ${FIX}/small.png -o ${VANT_LONG_NAME}${VANT_LONG_NAME}.png ${MOD})
vant_cli_expect(sequence_into_one_file 2 "'out.png' has no frame-number field, but 3 frames"
                ARGS render ${FIX}/small.png -o out.png --frames 1-3 ${MOD})
# A full disk: the earlier out.png must survive whole, and no temporary stays.
foreach(ext png exr tif jpg)
  vant_cli_expect(disk_full_${ext} 1 "cannot write 'out.${ext}'|writing stopped" LIMIT_KB 24 PREVIOUS ${FIX}/small.png out.${ext}
                  ARGS render -o out.${ext} --amount1 20 --depth 16 ${MOD})
endforeach()

# The file size limit (ulimit -f) is named where it stops a write; JPEG's
# library ends the process itself.
foreach(ext png exr tif)
  vant_cli_expect(file_size_limit_${ext} 1 "cannot write 'out.${ext}': the file size limit \\(ulimit -f\\) of 24576 bytes was reached"
                  LIMIT_KB 24 PREVIOUS ${FIX}/small.png out.${ext}
                  ARGS render -o out.${ext} --amount1 20 --depth 16 ${MOD})
endforeach()
# A full file system (a small one, mounted where the system allows).
add_test(NAME cli.program.no_space_left
         COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/no_space_left.sh ${RUNS}/no_space_left ${V} $<TARGET_FILE:qvvantorelle>)
set_tests_properties(cli.program.no_space_left PROPERTIES SKIP_RETURN_CODE 77)

# Modules.
vant_cli_expect(module_missing 1 "cannot load the module '.*/missing.so': no such file"
                ARGS render ${FIX}/small.png -o out.png --module ${FIX}/missing.so)
vant_cli_expect(module_not_a_module 1 "cannot load the module '.*/not-a-module.so'.*not a loadable module"
                ARGS render ${FIX}/small.png -o out.png --module ${FIX}/not-a-module.so)
vant_cli_expect(module_for_windows 1
                "cannot load the module '.*/windows.dll': it is a Windows module, which 'vantorelle info' can read but this system cannot load"
                ARGS render ${FIX}/small.png -o out.png --module ${FIX}/windows.dll)
vant_cli_expect(module_without_entry_points 1 "cannot load the module .*does not export PluginDataEntryFunction2"
                ARGS render ${FIX}/small.png -o out.png --module $<TARGET_FILE:cli_no_entry_module>)
vant_cli_expect(module_of_another_kind 1 "cannot load the module .*declares kind 'xTRA', not an effect"
                ARGS render ${FIX}/small.png -o out.png --module $<TARGET_FILE:cli_other_module>)
vant_cli_expect(effect_fails_a_frame 1 "frame [0-9]+: the effect failed with error code 516 \\(bad callback parameter\\)"
                ARGS render ${FIX}/small.png -o "out.####.png" --frames 1-6 --progress lines
                     --module $<TARGET_FILE:cli_failing_module>)
vant_cli_expect(info_of_another_kind 1 "declares kind 'xTRA'"
                ARGS info $<TARGET_FILE:cli_other_module>)
vant_cli_expect(module_fifo 1 "cannot load the module '.*/pipe.so': it is a named pipe \\(FIFO\\), not a regular file"
                ARGS render -o out.png --module ${FIX}/pipe.so)
vant_cli_expect(info_of_fifo 1 "cannot load the module '.*/pipe.so': it is a named pipe"
                ARGS info ${FIX}/pipe.so)
vant_cli_expect(info_of_device 1 "cannot load the module '/dev/zero': it is a character device"
                ARGS info /dev/zero)

# info of a sequence is the renderer's (not a module's): its frames are looked for.
vant_cli_expect(info_of_a_sequence_without_frames 1 "vantorelle: error: no frame of 'none.####.png' is on disk"
                ARGS info "none.####.png")
# Frame lists and --missing: a bad value is a usage error naming its text.
vant_cli_expect(frame_list_empty_item 2 "--frames: '1,,3' has an empty item"
                ARGS render ${FIX}/small.png -o "out.####.png" --frames 1,,3 ${MOD})
vant_cli_expect(frame_list_malformed 2 "--frames: '1-3,5x2' is not a frame list \\('5x2' is not a frame range\\)"
                ARGS render ${FIX}/small.png -o "out.####.png" --frames 1-3,5x2 ${MOD})
vant_cli_expect(compression_unknown 2 "--compression: 'lzma' is not a compression .exr files know. use none, rle, zip"
                ARGS render ${FIX}/small.png -o out.exr --compression lzma ${MOD})
vant_cli_expect(data_type_not_held 2 "--data-type: .png files cannot hold float. they hold uint8 or uint16"
                ARGS render ${FIX}/small.png -o out.png --data-type float ${MOD})
vant_cli_expect(missing_choice_unknown 2 "--missing: 'nearest' is not a way to treat missing frames. use error, skip"
                ARGS render ${FIX}/small.png -o "out.####.png" --missing nearest ${MOD})

# --progress lines: a time-stamped line per frame with done/total and percent, then a summary.
add_test(NAME cli.program.progress_lines
         COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/progress_lines.sh ${RUNS}/progress_lines ${V}
                 $<TARGET_FILE:qvvantorelle> ${FIX}/small.png)
set_tests_properties(cli.program.progress_lines PROPERTIES FIXTURES_REQUIRED cli_fixtures)
# Ctrl-C: exit 130, no temporary file, every frame written is whole.
add_test(NAME cli.program.interrupt
         COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/interrupt.sh ${RUNS}/interrupt ${V} $<TARGET_FILE:qvvantorelle>)
# The preview of a file stops cleanly on every stop signal.
add_test(NAME cli.program.preview_signals
         COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/preview_signals.sh ${RUNS}/preview_signals ${V}
                 $<TARGET_FILE:qvvantorelle> ${FIX}/small.exr)
set_tests_properties(cli.program.preview_signals PROPERTIES FIXTURES_REQUIRED cli_fixtures)
# A console that cannot be written (a reader gone, a full device) neither
# stops a render nor crashes the program.
add_test(NAME cli.program.closed_console
         COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/closed_console.sh ${RUNS}/closed_console ${V}
                 $<TARGET_FILE:qvvantorelle> $<TARGET_FILE:vantorelle-preview>)

# What a pipeline hands over: attributes and colour spaces the output or the
# colour configuration cannot take are refused before anything is written.
vant_cli_expect(attrib_the_format_cannot_hold 2 "--attrib FramesPerSecond: a TIFF file does not hold this attribute. it holds ICCProfile"
                ARGS render ${FIX}/small.png -o out.tif --attrib FramesPerSecond=24 ${MOD})
vant_cli_expect(attrib_value_of_the_wrong_kind 2 "--attrib smpte:TimeCode: '1:2' is not a timecode HH:MM:SS:FF"
                ARGS render ${FIX}/small.png -o out.exr --attrib smpte:TimeCode=1:2 ${MOD})
string(REPEAT "a" 100 long_name)
foreach(row "pixel_aspect_zero|out.exr|PixelAspectRatio=0|--attrib PixelAspectRatio: '0' is not a number above 0"
            "fps_negative|out.exr|FramesPerSecond=-24|--attrib FramesPerSecond: '-24' is not a rate above 0"
            "long_png_name|out.png|${long_name}=1|is 100 characters long. a PNG file holds attribute names of at most 79")
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 name)
  list(GET row 1 out)
  list(GET row 2 attrib)
  list(GET row 3 says)
  vant_cli_expect(attrib_${name} 2 "${says}" ARGS render ${FIX}/small.png -o ${out} --attrib ${attrib} ${MOD})
endforeach()
vant_cli_expect(erase_attrib_not_a_regex 2 "--erase-attrib: '\\(a' is not a regular expression"
                ARGS render ${FIX}/small.png -o out.png --erase-attrib "(a" ${MOD})
vant_cli_expect(erase_attrib_back_reference 2 "--erase-attrib: '\\(a\\)\\\\1' uses a back-reference"
                ARGS render ${FIX}/small.png -o out.png --erase-attrib "(a)\\1" ${MOD})
vant_cli_expect(unknown_colour_space 2 "--working-space: .* has no colour space 'lineer'. near names: linear"
                ARGS render ${FIX}/small.png -o out.png --working-space lineer ${MOD})
vant_cli_expect(missing_colour_config 1 "--colorconfig: cannot read the colour configuration '.*/none.ocio': no such file"
                ARGS render ${FIX}/small.png -o out.png --colorconfig ${FIX}/none.ocio --working-space linear ${MOD})
# A config given by name is read even when no colour space is asked for, and
# what is not a config is named for what it is.
foreach(row "broken|broken.ocio|it is not a colour configuration the library can read .*yaml-cpp"
            "not_a_config|not-an-image.png|it is not a colour configuration the library can read"
            "empty|empty.png|the file is empty"
            "folder|.|it is a folder"
            "link_loop|loop-a.ocio|it is a loop of symbolic links")
  string(REPLACE "|" ";" row "${row}")
  list(GET row 0 name)
  list(GET row 1 file)
  list(GET row 2 says)
  vant_cli_expect(colour_config_${name} 1 "--colorconfig: cannot read the colour configuration '.*${file}': ${says}"
                  ARGS render ${FIX}/small.png -o out.png --colorconfig ${FIX}/${file} ${MOD})
endforeach()
# $OCIO is read only for a conversion: a stale one stops no plain render, and
# is named by the one that needs it.
vant_cli_expect(stale_ocio_for_a_conversion 1 "\\$OCIO: cannot read the colour configuration '/nonexistent/config.ocio': no such file"
                ARGS render ${FIX}/small.png -o out.png --working-space linear ${MOD})
set_tests_properties(cli.program.stale_ocio_for_a_conversion PROPERTIES ENVIRONMENT
                     "OCIO=/nonexistent/config.ocio;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp")
add_test(NAME cli.program.stale_ocio_without_colour_options
         COMMAND sh -c "mkdir -p \"$2\" && cd \"$2\" && rm -f out.png && \"$1\" render \"$3\" -o out.png $4 $5 && test -s out.png"
                 sh ${V} ${RUNS}/stale_ocio ${FIX}/small.png ${MOD})
set_tests_properties(cli.program.stale_ocio_without_colour_options PROPERTIES FIXTURES_REQUIRED cli_fixtures
                     ENVIRONMENT "OCIO=/nonexistent/config.ocio;LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_SOURCE_DIR}/lsan.supp")
vant_cli_expect(colour_config_device 1 "--colorconfig: cannot read the colour configuration '/dev/zero': it is a character device"
                ARGS render ${FIX}/small.png -o out.png --colorconfig /dev/zero ${MOD})

# The program users start answers --help, --version and info without the
# image library: none of its libraries may be linked into it.
add_test(NAME cli.program.startup_without_image_library
         COMMAND sh -c "ldd \"$1\" > \"$2\" && ! grep -qi -e OpenImageIO -e OpenEXR \"$2\" && \"$1\" --version"
                 sh $<TARGET_FILE:vantorelle> ${RUNS}/startup_libraries.txt)
set_tests_properties(cli.program.startup_without_image_library PROPERTIES FIXTURES_REQUIRED cli_fixtures
                     PASS_REGULAR_EXPRESSION "^vantorelle [0-9]")
