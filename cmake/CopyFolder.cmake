# cmake -DSOURCE=<folder> -DDESTINATION=<folder> -P CopyFolder.cmake
# Makes DESTINATION a copy of SOURCE: removed first, then copied when SOURCE
# exists (a missing SOURCE leaves no DESTINATION). LISTING is not read; it is
# passed so that a change of the source's file list changes the command.
if(NOT DEFINED SOURCE OR NOT DEFINED DESTINATION)
    message(FATAL_ERROR "CopyFolder.cmake needs SOURCE and DESTINATION")
endif()
file(REMOVE_RECURSE "${DESTINATION}")
if(IS_DIRECTORY "${SOURCE}")
    file(COPY "${SOURCE}/" DESTINATION "${DESTINATION}")
endif()
