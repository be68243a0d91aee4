# Read by ctest, after the tests gtest_discover_tests found when it built
# their executables: adds the label `threads` to those whose threads share
# the store or the service, for `make test-threads` (ctest -L threads).
# gtest_discover_tests cannot give a test two labels itself: its PROPERTIES
# flattens the list "unit;threads" into separate arguments.
#
# A list is empty when its executable is not built (the ThreadSanitizer build
# makes only the store's and the black-box ones).
function(tally_add_threads_label tests kind)
  if(tests)
    set_tests_properties(${tests} PROPERTIES LABELS "${kind};threads")
  endif()
endfunction()

# The store's pool of connections and its writers' queue serve every request thread.
tally_add_threads_label("${tally_store_tests_list}" unit)
tally_add_threads_label("${tally_store_engine_tests_list}" unit)
tally_add_threads_label("${tally_blackbox_threads_list}" blackbox)
tally_add_threads_label("${tally_soak_list}" soak)
