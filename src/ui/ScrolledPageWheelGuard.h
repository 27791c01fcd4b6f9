#pragma once
// Combo boxes, spin boxes and sliders inside a scrolled page leave the mouse
// wheel to the page unless they have the keyboard focus: a wheel turned to
// scroll the page must never change a setting on its way past.

namespace talvex {

// Main thread, after the application object exists. Installs the guard once
// for the whole application; later calls do nothing.
void guardWheelInScrolledPages();

}  // namespace talvex
