# ui: the windows and the tray menu.
add_library(talvex_ui STATIC
  src/ui/DictationHistoryWindow.cpp
)
target_link_libraries(talvex_ui PUBLIC talvex_pipeline talvex_input talvex_backends talvex_hud talvex_text
                                       talvex_config talvex_platform talvex_core Qt6::Widgets)

talvex_add_test(NAME ui_unit_tests LABEL unit QT_MAIN
  SOURCES tests/unit/ui/history_window_text_test.cpp
  LIBS talvex_ui)

talvex_add_test(NAME ui_integration_tests LABEL integration GUI_MAIN
  SOURCES tests/integration/ui/history_window_test.cpp
  LIBS talvex_ui)
