# The library's own pop-up windows: pop-up menu windows, message boxes, the
# beep, and the tooltip control; and their tests (headless, injected input).
target_sources(zepui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/widgets.cpp ${CMAKE_CURRENT_LIST_DIR}/menuwindow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/msgbox.cpp ${CMAKE_CURRENT_LIST_DIR}/beep.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tooltip.cpp ${CMAKE_CURRENT_LIST_DIR}/tooltipwatch.cpp)

zep_test(ui_widgets_tests
  SOURCES tests/menuwindow_test.cpp tests/msgbox_test.cpp tests/tooltip_test.cpp
  LIBS zepui)

# The same pop-ups on a real X display (a private Xvfb; skipped without it).
zep_screen_test(ui_widgets_screen_tests SOURCES tests/widgets_screen_test.cpp LIBS zepui X11::X11)
