# Corrects three slips in the Turtle that JUCE writes into an LV2 bundle (7.0.5
# and 8.0.6 alike), so that the bundle validates against the LV2 standard:
#  - the plug-in carries doap:maintainer and doap:release, whose domain is
#    doap:Project, so it is declared a doap:Project too;
#  - ui:noUserResize is a feature, not extension data, and opts:interface is
#    extension data, not a feature;
#  - the property that JUCE's program preset stores is defined and labelled.
# Runs after juce_lv2_helper has written the files:
#   cmake -DBUNDLE=<bundle folder> -DURI=<plug-in URI> -P lv2_ttl_fixups.cmake

function(rewrite file from to)
    file(READ "${BUNDLE}/${file}" text)
    string(FIND "${text}" "${from}" at)
    if(at EQUAL -1)
        string(FIND "${text}" "${to}" done)
        if(done EQUAL -1)
            message(FATAL_ERROR "${file}: neither the text to correct nor its correction found:\n${from}")
        endif()
        return()  # already corrected
    endif()
    string(REPLACE "${from}" "${to}" text "${text}")
    file(WRITE "${BUNDLE}/${file}" "${text}")
endfunction()

rewrite(dsp.ttl "\ta lv2:InstrumentPlugin ;\n" "\ta lv2:InstrumentPlugin , doap:Project ;\n")
rewrite(ui.ttl "\t\topts:interface ,\n\t\tui:noUserResize ,\n\t\tui:resize ;" "\t\topts:interface ,\n\t\tui:resize ;")
rewrite(ui.ttl "\t\tui:noUserResize ,\n\t\topts:interface ,\n\t\topts:options ;" "\t\tui:noUserResize ,\n\t\topts:options ;")

file(READ "${BUNDLE}/manifest.ttl" manifest)
string(FIND "${manifest}" "<${URI}:Program>\n\ta <http://www.w3.org/1999/02/22-rdf-syntax-ns#Property>" defined)
if(defined EQUAL -1)
    file(APPEND "${BUNDLE}/manifest.ttl"
        "\n<${URI}:Program>\n\ta <http://www.w3.org/1999/02/22-rdf-syntax-ns#Property> ;\n"
        "\trdfs:label \"Program\" ;\n\trdfs:comment \"Index of the program a preset selects.\" .\n")
endif()
