# ui: the tray icon and its menu, and the windows.
add_library(talvex_ui STATIC
  src/ui/AboutTalvex.cpp
  src/ui/ApplicationActivation.cpp
  src/ui/DesktopLook.cpp
  src/ui/WindowKeys.cpp
  src/ui/DictationHistoryWindow.cpp
  src/ui/MeetingWindowController.cpp
  src/ui/MenuBarController.cpp
  src/ui/MenuBarModel.cpp
  src/ui/OnboardingWindow.cpp
  src/ui/EngineChoiceList.cpp
  src/ui/StatusSymbols.cpp
  src/ui/AutostartEntry.cpp
  src/ui/QuietWindows.cpp
  src/ui/ScrolledPageWheelGuard.cpp
  src/ui/SettingsWindow.cpp
  src/ui/SettingsWindowLists.cpp
  src/ui/SettingsWindowParakeet.cpp
  src/ui/SettingsWindowWhisper.cpp
  resources/talvex_icons.qrc
)
set_target_properties(talvex_ui PROPERTIES AUTORCC ON)
target_compile_definitions(talvex_ui PRIVATE TALVEX_HOMEPAGE="${TALVEX_HOMEPAGE}")
target_link_libraries(talvex_ui PUBLIC talvex_pipeline talvex_input talvex_backends talvex_hud talvex_text
                                       talvex_meetings talvex_config talvex_platform talvex_core Qt6::Widgets Qt6::DBus)

talvex_add_test(NAME ui_unit_tests LABEL unit QT_MAIN
  SOURCES tests/unit/ui/menu_bar_model_test.cpp
          tests/unit/ui/history_window_text_test.cpp
          tests/unit/ui/meeting_window_text_test.cpp
          tests/unit/ui/engine_registry_test.cpp
          tests/unit/ui/engine_choice_text_test.cpp
  LIBS talvex_ui)

talvex_add_test(NAME ui_integration_tests LABEL integration GUI_MAIN
  SOURCES tests/integration/ui/menu_bar_controller_test.cpp
          tests/integration/ui/history_window_test.cpp
          tests/integration/ui/meeting_window_test.cpp
          tests/integration/ui/window_look_test.cpp
  LIBS talvex_ui Qt6::DBus)

talvex_add_benchmark(NAME bench_meeting_window SOURCES tests/bench/bench_meeting_window.cpp LIBS talvex_ui)
