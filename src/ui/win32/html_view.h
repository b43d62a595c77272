// The text view: shows a text (the start text, the licence), HTML or plain, over a dialog control.
//
// The view hosts the system's browser control as an in-place active OLE object inside a child
// window of its own class ("YelHtmlClassName"), in the control's place, and loads the text into it
// through a memory stream. Where the browser cannot be had (no such class, no document in time,
// an old system, no memory) the control itself shows the text as plain text, converted by the
// rules of app/html_text.h. Nothing is reported either way.
#pragma once

#include <windows.h>
#include <exdisp.h>

#include <cstdint>

namespace yel::win32 {

class HtmlSite;

// Creates the browser object (its IUnknown). The system's browser control unless a test puts a
// fake of its own in its place.
using BrowserFactory = HRESULT (*)(IUnknown** browser);

struct HtmlView {
  HINSTANCE instance = nullptr;
  HWND hostWindow = nullptr;
  HtmlSite* site = nullptr;          // the site of the current host window
  IWebBrowser2* browser = nullptr;
  const char* pendingText = nullptr;  // not owned: the text the host window loads on creation
  bool oleInitialized = false;
  bool documentLoaded = false;        // the last showText put its text into the browser
  // How the browser is made and how long its document is waited for.
  BrowserFactory createBrowser = nullptr;  // null: the system's browser control
  uint32_t documentWaitMs = 10000;
};

// Empties every field (start-up).
void initView(HtmlView& view);
// Shows `text` over `control`: in a new host window with a new browser, or as plain text in the
// control itself. Pumps the message queue while the browser prepares its document.
void showText(HtmlView& view, HINSTANCE instance, HWND control, const char* text);
// Destroys the host window, if any; the control underneath is then used directly.
void closeView(HtmlView& view);
// Undoes the view's OLE initialisation (the end of the run).
void releaseView(HtmlView& view);

// Site objects alive (each host window has one until the browser and the view let it go).
[[nodiscard]] int htmlSitesAlive();

// The site object, for tests: the container the browser talks to, reference count 1 after
// creation; null without memory. Its primary interface is IOleClientSite.
[[nodiscard]] IOleClientSite* createHtmlSite(HWND hostWindow);

}  // namespace yel::win32
