# Status HUD, live caption bar and the system colour palette.
add_library(talvex_hud STATIC
  src/ui/SystemPalette.cpp
  src/ui/HudModel.cpp
  src/ui/VisualCueHUD.cpp
  src/ui/HudPanel.cpp
  src/ui/LiveCaptionOverlay.cpp
  src/ui/HudCaptionPanel.cpp
)
target_include_directories(talvex_hud PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_link_libraries(talvex_hud PUBLIC talvex_foundation Qt6::Core Qt6::Gui Qt6::Widgets)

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
  LIBS talvex_hud)
if(TARGET hud_integration_tests)
  add_dependencies(hud_integration_tests hud_focus_target)
  target_compile_definitions(hud_integration_tests PRIVATE
    HUD_FOCUS_TARGET="$<TARGET_FILE:hud_focus_target>")
endif()

if(TALVEX_BENCH AND NOT TALVEX_FUZZ)
  add_executable(bench_hud tests/bench/bench_hud.cpp)
  target_link_libraries(bench_hud PRIVATE talvex_hud)
endif()
