# hud: the status HUD, the live caption bar, their model and the colour palette.
add_library(talvex_hud STATIC
  src/hud/SystemPalette.cpp
  src/hud/HudModel.cpp
  src/hud/FloatingPanel.cpp
  src/hud/VisualCueHUD.cpp
  src/hud/HudPanel.cpp
  src/hud/LiveCaptionOverlay.cpp
  src/hud/HudCaptionPanel.cpp
)
target_link_libraries(talvex_hud PUBLIC talvex_config Qt6::Core Qt6::Gui Qt6::Widgets)

talvex_add_test(NAME hud_unit_tests LABEL unit QT_MAIN
  SOURCES tests/unit/hud/hud_model_test.cpp
          tests/unit/hud/visual_cue_hud_test.cpp
          tests/unit/hud/live_caption_test.cpp
  LIBS talvex_hud)

# A text field in its own process, so that window activation in the tests is real.
if(NOT TALVEX_FUZZ)
  add_executable(hud_focus_target tests/integration/hud/focus_target.cpp)
  target_link_libraries(hud_focus_target PRIVATE Qt6::Widgets)
endif()

talvex_add_test(NAME hud_integration_tests LABEL integration GUI_MAIN
  SOURCES tests/integration/hud/hud_desktop_test.cpp
          tests/integration/hud/floating_panel_test.cpp
  LIBS talvex_hud)
if(TARGET hud_integration_tests)
  add_dependencies(hud_integration_tests hud_focus_target)
  target_compile_definitions(hud_integration_tests PRIVATE
    HUD_FOCUS_TARGET="$<TARGET_FILE:hud_focus_target>")
endif()

talvex_add_benchmark(NAME bench_hud SOURCES tests/bench/bench_hud.cpp LIBS talvex_hud)
