# The suites cross-built for Windows and run under Wine (CMAKE_CROSSCOMPILING_EMULATOR).
# Left out: what starts the program or a helper as a child process (the
# Windows build has no POSIX process layer for tests yet), the Secret
# Service, the real OBS Studio and the files that are about Linux itself.
# The fakes run inside the test process on 127.0.0.1, as on Linux.
set(windows_left_out_fakes)
set(windows_left_out_support child_process kill_storm real_obs keyring_control)
set(windows_left_out_unit beaconry_state_test browser_assist_test desktop_test
  devtools_connection_test json_file_test logger_test paths_test
  profile_manager_test settings_manager_test process_list_test)
set(windows_left_out_integration api_limits_test api_routes_test api_stop_test
  crash_safety_test credential_keyring_test data_folder_test facebook_login_test
  http_client_test http_server_test keyring_session_test obs_controller_test preflight_test
  private_files_test real_obs_state_test real_obs_test second_launch_test shutdown_test
  single_instance_test thread_limit_test ui_routes_test updater_test vmix_controller_test
  vmix_launcher_test websocket_client_test workflow_real_obs_test youtube_keyring_test
  facebook_replies_test kill_storm_test
  api_server_test workflow_go_live_test
  workflow_metadata_test bug_report_test dashboard_concurrency_test dashboard_state_test
  remote_control_test facebook_api_test facebook_live_video_test facebook_page_test
  live_check_test command_line_test workflow_vmix_elsewhere_test workflow_encoder_use_test
  central_station_test facebook_relay_central_test real_obs_aitum_test)

# Single tests about Linux itself: HOME and the XDG folders, the Linux
# install layout of the updater, URLs opened by a Linux helper program, OBS
# restarted from a shell script, a certificate made by the openssl program,
# START LIVE waiting for a vMix on another computer (on Windows it is started
# here).
set(windows_left_out_unit_tests
  "-VMixLauncherPaths.*:PlatformLauncher.*:UpdaterRules.InstalledLayout*:UpdaterRules.TheWrapper*:UpdaterRules.TheReleaseTool*")
set(windows_left_out_integration_tests
  "-YouTubeSignIn.*:YouTubeSignInConcurrency.*:YouTubeGuest.*:ObsPushTest.CloseRefusesWhileRecordingThenClosesWritesAndReopens:CentralServerHttp.ManifestIsNeverFetchedOverARedirectToPlainHttp:ApiEventLoopConcurrency.StatusAnswersWhileStartLiveWaitsForVMix")

# windows_sources(<out> <glob> <left-out names...>)
function(windows_sources out pattern)
  file(GLOB found CONFIGURE_DEPENDS ${pattern})
  foreach(name ${ARGN})
    list(FILTER found EXCLUDE REGEX "/${name}\\.cpp$")
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

file(GLOB FAKE_DIRS LIST_DIRECTORIES true CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/fakes/*)
set(FAKE_LIBS)
foreach(dir ${FAKE_DIRS})
  get_filename_component(fake ${dir} NAME)
  if(NOT IS_DIRECTORY ${dir} OR fake IN_LIST windows_left_out_fakes)
    continue()
  endif()
  file(GLOB fake_sources CONFIGURE_DEPENDS ${dir}/*.cpp)
  list(FILTER fake_sources EXCLUDE REGEX "/main\\.cpp$")
  if(fake_sources)
    add_library(${fake}_lib STATIC ${fake_sources})
    target_include_directories(${fake}_lib PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/fakes)
    target_link_libraries(${fake}_lib PUBLIC beaconry_libraries)
    list(APPEND FAKE_LIBS ${fake}_lib)
  endif()
endforeach()

windows_sources(SUPPORT_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/support/*.cpp ${windows_left_out_support})
add_library(test_support STATIC ${SUPPORT_SOURCES})
target_include_directories(test_support PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(test_support PUBLIC beaconry_entry beaconry_platform_fake GTest::gtest)
target_compile_definitions(test_support PRIVATE ORVANE_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
  ORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}")

foreach(suite unit integration)
  windows_sources(suite_sources ${CMAKE_CURRENT_SOURCE_DIR}/${suite}/*.cpp
    ${windows_left_out_${suite}})
  if(suite STREQUAL "unit")
    # The Windows implementations' own tests.
    file(GLOB windows_only CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/windows/*.cpp)
    list(APPEND suite_sources ${windows_only})
  endif()
  add_executable(${suite}_tests ${suite_sources})
  target_link_libraries(${suite}_tests PRIVATE test_support ${FAKE_LIBS} GTest::gmock
    GTest::gtest_main)
  target_compile_definitions(${suite}_tests PRIVATE ORVANE_BINARY_DIR="${PROJECT_BINARY_DIR}"
    ORVANE_TEST_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
  # Listed when ctest runs, under the Wine prefix the test preset names.
  gtest_discover_tests(${suite}_tests DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    TEST_FILTER "${windows_left_out_${suite}_tests}" PROPERTIES LABELS ${suite})
endforeach()
