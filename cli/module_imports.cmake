# Writes the dynamic list of the executable (OUTPUT): the symbols of Arborix's
# own code that the desktop module (MODULE) takes from the executable, read
# from the module's undefined symbols with nm (NM). The executable exports
# those alone: a dynamic symbol table of every symbol of core/ and service/
# (ten thousand of them) is searched by the loader for each relocation of
# every library at every start, and the desktop uses a few dozen.
#
#   cmake -DNM=nm -DMODULE=arborix-desktop.so -DOUTPUT=exports.list -P module_imports.cmake
#
# The file is rewritten only when the list changes, so that the executable is
# linked again only then.
execute_process(COMMAND "${NM}" --dynamic --undefined-only --just-symbols "${MODULE}"
                OUTPUT_VARIABLE symbols ERROR_VARIABLE error RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "cannot list the symbols of ${MODULE}: ${error}")
endif()
string(REPLACE "\n" ";" symbols "${symbols}")
set(imports "")
foreach(symbol IN LISTS symbols)
    # "name@VERSION" for versioned symbols of other libraries.
    string(REGEX REPLACE "@.*" "" symbol "${symbol}")
    # Mangled names of the arborix namespace (and of templates over its types).
    if(symbol MATCHES "7arborix")
        list(APPEND imports "${symbol}")
    endif()
endforeach()
if(NOT imports)
    message(FATAL_ERROR "${MODULE} takes nothing from the executable: is it the desktop module?")
endif()
list(REMOVE_DUPLICATES imports)
list(SORT imports)
set(text "{\n")
foreach(symbol IN LISTS imports)
    string(APPEND text "  \"${symbol}\";\n")
endforeach()
string(APPEND text "};\n")
set(old_text "")
if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" old_text)
endif()
if(NOT text STREQUAL old_text)
    file(WRITE "${OUTPUT}" "${text}")
endif()
