// The text view with a browser of our own in place of the system's: the calls the view and its
// site objects make, the document the browser is given, the fallback on every failure, and that
// every object is let go of in order. Windows only (run under Wine).
#ifdef _WIN32
#include <gtest/gtest.h>
#include <windows.h>
#include <exdisp.h>
#include <ole2.h>
#include <olectl.h>

#include <string>
#include <vector>

#include "ui/win32/html_view.h"

namespace yel::win32 {
namespace {

// What the fake objects were asked, in order.
std::vector<std::string> calls;
// Counts FakeBrowser objects built and not yet deleted; TearDown expects zero, so a reference the
// view fails to let go of shows up as a failure.
int browsersAlive = 0;
// Counts FakeDocument objects the same way; a browser deletes its document's reference only in its
// own destructor, so this reaches zero only once the browser has gone too.
int documentsAlive = 0;

// Turns numbers into text for the recorded call strings, such as "DoVerb -5" or "SetObjectRects
// 198x100".
std::string number(long value) { return std::to_string(value); }

// The browser's document: records the stream it is given.
class FakeDocument final : public IDispatch, public IPersistStreamInit {
 public:
  // Starts with one reference (refCount_ is 1), owned by whoever calls new: the browser in
  // get_Document, or a test that presets one.
  FakeDocument() { ++documentsAlive; }
  // What Load returns; the failure test sets E_FAIL so the view sees the load fail after the
  // stream has been read.
  HRESULT loadResult = S_OK;
  // The bytes of the last stream given to Load, checked byte for byte by the tests.
  std::string loaded;

  // IUnknown and IDispatch both map to the IDispatch base so they give one identity pointer; every
  // successful answer adds a reference that the caller must release.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IDispatch) {
      *out = static_cast<IDispatch*>(this);
    } else if (iid == IID_IPersistStreamInit) {
      *out = static_cast<IPersistStreamInit*>(this);
    } else {
      *out = nullptr;
      // The out pointer is cleared before the refusal, as COM callers expect.
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refCount_; }
  // Deletion only ever happens here at the last reference; the destructor is private so nothing
  // can delete the object while references remain.
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG count = --refCount_;
    if (count == 0) delete this;
    return count;
  }
  // The dispatch members are not used by the view; E_NOTIMPL keeps the class concrete.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID*) override { return E_NOTIMPL; }
  // S_FALSE: the document never reports unsaved changes.
  HRESULT STDMETHODCALLTYPE IsDirty() override { return S_FALSE; }
  // Records the call and copies the whole stream, so the test can see exactly what the view wrote.
  HRESULT STDMETHODCALLTYPE Load(IStream* stream) override {
    calls.push_back("document Load");
    // STATFLAG_NONAME keeps Stat from allocating a name string that would then have to be freed;
    // only cbSize is wanted.
    STATSTG status = {};
    stream->Stat(&status, STATFLAG_NONAME);
    // Sized to the full stream length, then cut to what Read reported: Read starts at the stream's
    // current position, so a stream not rewound to its start leaves loaded short and the size
    // check in the first test fails.
    loaded.resize(static_cast<size_t>(status.cbSize.QuadPart));
    ULONG read = 0;
    stream->Read(loaded.data(), static_cast<ULONG>(loaded.size()), &read);
    loaded.resize(read);
    // The bytes are recorded before the result is returned, so a failing load still shows what was
    // sent.
    return loadResult;
  }
  HRESULT STDMETHODCALLTYPE Save(IStream*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
  // Recorded as "document InitNew", distinct from the browser's own "InitNew"; the expected
  // opening list puts it just before "document Load".
  HRESULT STDMETHODCALLTYPE InitNew() override {
    calls.push_back("document InitNew");
    return S_OK;
  }

 private:
  // Private, so the object can only be destroyed through Release.
  ~FakeDocument() { --documentsAlive; }
  ULONG refCount_ = 1;
};

// The browser: answers like the system's control, asks the site what a browser asks, and
// holds the references a browser holds (the client site, the in-place site, the frame).
class FakeBrowser final : public IWebBrowser2,
                          public IOleObject,
                          public IOleInPlaceObject,
                          public IPersistStreamInit {
 public:
  FakeBrowser() { ++browsersAlive; }
  // get_Document answers with a document from this call on (0: the first); -1: never.
  int documentFromCall = 2;
  // Made lazily by get_Document unless a test presets one; the browser holds one reference to it
  // until its destructor.
  FakeDocument* document = nullptr;
  // The parent window passed with the last DoVerb; the first test checks it is the view's host
  // window.
  HWND activeParent = nullptr;

  // The dispatch and web-browser IIDs all map to the IWebBrowser2 base; IOleWindow maps to
  // IOleInPlaceObject, which derives from it.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IWebBrowser2 ||
        iid == IID_IWebBrowserApp || iid == IID_IWebBrowser) {
      *out = static_cast<IWebBrowser2*>(this);
    } else if (iid == IID_IOleObject) {
      *out = static_cast<IOleObject*>(this);
    } else if (iid == IID_IOleInPlaceObject || iid == IID_IOleWindow) {
      *out = static_cast<IOleInPlaceObject*>(this);
    } else if (iid == IID_IPersistStreamInit) {
      *out = static_cast<IPersistStreamInit*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refCount_; }
  // "browser gone" is recorded before delete, so the call list shows where the last reference went
  // relative to the closing calls.
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG count = --refCount_;
    if (count == 0) {
      calls.push_back("browser gone");
      delete this;
    }
    return count;
  }

  // ---- IWebBrowser2: what the view uses ----
  HRESULT STDMETHODCALLTYPE Navigate(BSTR address, VARIANT*, VARIANT*, VARIANT*, VARIANT*) override {
    // The address is converted to UTF-8 only to record it, e.g. "Navigate about:blank".
    char text[64];
    WideCharToMultiByte(CP_UTF8, 0, address, -1, text, sizeof text, nullptr, nullptr);
    calls.push_back(std::string("Navigate ") + text);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Document(IDispatch** out) override {
    *out = nullptr;
    // Compares the old call count, then counts up. With documentFromCall 3, calls one to three see
    // 0, 1 and 2, all below 3, and answer S_FALSE with no document; the fourth sees 3, counts to 4
    // and answers. With -1 the count is never touched and no document ever comes.
    if (documentFromCall < 0 || documentCalls_++ < documentFromCall) return S_FALSE;
    // Recorded only on the first call that answers: with documentFromCall 3 that gives
    // "get_Document after 4", with 0 "get_Document after 1"; later calls answer silently.
    if (documentCalls_ == documentFromCall + 1) calls.push_back("get_Document after " + number(documentCalls_));
    // A document preset by a test is used as it stands; otherwise one is made here. The caller
    // gets its own reference, the browser keeps the first.
    if (document == nullptr) document = new FakeDocument;
    document->AddRef();
    *out = document;
    return S_OK;
  }
  // Recorded as text so the expected opening list can require the view to go offline before
  // navigating.
  HRESULT STDMETHODCALLTYPE put_Offline(VARIANT_BOOL offline) override {
    calls.push_back(offline == VARIANT_TRUE ? "put_Offline true" : "put_Offline false");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
// Generates an E_NOTIMPL override for each IWebBrowser2 member the view does not call, so
// FakeBrowser is not abstract; the macro is undefined right after.
#define UNUSED(name, ...) \
  HRESULT STDMETHODCALLTYPE name(__VA_ARGS__) override { return E_NOTIMPL; }
  UNUSED(GoBack) UNUSED(GoForward) UNUSED(GoHome) UNUSED(GoSearch) UNUSED(Refresh)
  UNUSED(Refresh2, VARIANT *) UNUSED(Stop) UNUSED(get_Application, IDispatch **)
  UNUSED(get_Parent, IDispatch **) UNUSED(get_Container, IDispatch **)
  UNUSED(get_TopLevelContainer, VARIANT_BOOL *) UNUSED(get_Type, BSTR *) UNUSED(get_Left, LONG *)
  UNUSED(put_Left, LONG) UNUSED(get_Top, LONG *) UNUSED(put_Top, LONG) UNUSED(get_Width, LONG *)
  UNUSED(put_Width, LONG) UNUSED(get_Height, LONG *) UNUSED(put_Height, LONG)
  UNUSED(get_LocationName, BSTR *) UNUSED(get_LocationURL, BSTR *) UNUSED(get_Busy, VARIANT_BOOL *)
  UNUSED(Quit) UNUSED(ClientToWindow, int *, int *) UNUSED(PutProperty, BSTR, VARIANT)
  UNUSED(GetProperty, BSTR, VARIANT *) UNUSED(get_Name, BSTR *) UNUSED(get_HWND, SHANDLE_PTR *)
  UNUSED(get_FullName, BSTR *) UNUSED(get_Path, BSTR *) UNUSED(get_Visible, VARIANT_BOOL *)
  UNUSED(put_Visible, VARIANT_BOOL) UNUSED(get_StatusBar, VARIANT_BOOL *)
  UNUSED(put_StatusBar, VARIANT_BOOL) UNUSED(get_StatusText, BSTR *) UNUSED(put_StatusText, BSTR)
  UNUSED(get_ToolBar, int *) UNUSED(put_ToolBar, int) UNUSED(get_MenuBar, VARIANT_BOOL *)
  UNUSED(put_MenuBar, VARIANT_BOOL) UNUSED(get_FullScreen, VARIANT_BOOL *)
  UNUSED(put_FullScreen, VARIANT_BOOL)
  UNUSED(Navigate2, VARIANT *, VARIANT *, VARIANT *, VARIANT *, VARIANT *)
  UNUSED(QueryStatusWB, OLECMDID, OLECMDF *)
  UNUSED(ExecWB, OLECMDID, OLECMDEXECOPT, VARIANT *, VARIANT *)
  UNUSED(ShowBrowserBar, VARIANT *, VARIANT *, VARIANT *) UNUSED(get_ReadyState, READYSTATE *)
  UNUSED(get_Offline, VARIANT_BOOL *) UNUSED(get_Silent, VARIANT_BOOL *)
  UNUSED(put_Silent, VARIANT_BOOL) UNUSED(get_RegisterAsBrowser, VARIANT_BOOL *)
  UNUSED(put_RegisterAsBrowser, VARIANT_BOOL) UNUSED(get_RegisterAsDropTarget, VARIANT_BOOL *)
  UNUSED(put_RegisterAsDropTarget, VARIANT_BOOL) UNUSED(get_TheaterMode, VARIANT_BOOL *)
  UNUSED(put_TheaterMode, VARIANT_BOOL) UNUSED(get_AddressBar, VARIANT_BOOL *)
  UNUSED(put_AddressBar, VARIANT_BOOL) UNUSED(get_Resizable, VARIANT_BOOL *)
  UNUSED(put_Resizable, VARIANT_BOOL)
#undef UNUSED

  // ---- IOleObject ----
  HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* site) override {
    // The new site gains a reference before the old one loses its own, so passing the same site
    // again never drops it to zero in between; a null site is recorded as "SetClientSite none",
    // which both closing lists expect.
    calls.push_back(site != nullptr ? "SetClientSite" : "SetClientSite none");
    if (site != nullptr) site->AddRef();
    if (clientSite_ != nullptr) clientSite_->Release();
    clientSite_ = site;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR, LPCOLESTR) override { return S_OK; }
  // Records whether saving was asked for, then deactivates in place, which is why "Close no save"
  // is always followed by "InPlaceDeactivate".
  HRESULT STDMETHODCALLTYPE Close(DWORD option) override {
    calls.push_back(option == OLECLOSE_NOSAVE ? "Close no save" : "Close");
    return InPlaceDeactivate();
  }
  HRESULT STDMETHODCALLTYPE SetMoniker(DWORD, IMoniker*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE InitFromData(IDataObject*, BOOL, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD, IDataObject**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DoVerb(LONG verb, MSG* message, IOleClientSite* site, LONG index, HWND parent,
                                   const RECT* place) override {
    // Flags " (unexpected arguments)" unless there is no message, the site is the one from
    // SetClientSite, the index is 0 and a rectangle is given; the opening list expects verbs -5,
    // -1 and -4 with no flag.
    calls.push_back("DoVerb " + number(verb) + (message == nullptr && site == clientSite_ && index == 0 &&
                                                        place != nullptr ? "" : " (unexpected arguments)"));
    activeParent = parent;
    // Only OLEIVERB_INPLACEACTIVATE (-5) runs the site handshake; the other verbs only record.
    if (verb == OLEIVERB_INPLACEACTIVATE) activateInPlace(site);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Update() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE IsUpToDate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetUserType(DWORD, LPOLESTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetExtent(DWORD, SIZEL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetExtent(DWORD, SIZEL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Advise(IAdviseSink*, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Unadvise(DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD, DWORD*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }

  // ---- IOleInPlaceObject ----
  HRESULT STDMETHODCALLTYPE GetWindow(HWND*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
  // Tells the in-place site it is deactivated and lets go of it and of the frame. A second call
  // finds both null and only records, so the closing list has two "InPlaceDeactivate" entries but
  // one notification to the site.
  HRESULT STDMETHODCALLTYPE InPlaceDeactivate() override {
    calls.push_back("InPlaceDeactivate");
    if (inPlaceSite_ != nullptr) {
      inPlaceSite_->OnInPlaceDeactivate();
      inPlaceSite_->Release();
      inPlaceSite_ = nullptr;
    }
    if (frame_ != nullptr) frame_->Release();
    frame_ = nullptr;
    return S_OK;
  }
  // Only records; the closing list expects it between "SetClientSite none" and the second
  // "InPlaceDeactivate".
  HRESULT STDMETHODCALLTYPE UIDeactivate() override {
    calls.push_back("UIDeactivate");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetObjectRects(const RECT* place, const RECT* clip) override {
    // The view is expected to give equal position and clip rectangles at the origin, so the
    // browser fills the host window; anything else is flagged in the recorded string.
    bool same = EqualRect(place, clip) != 0 && place->left == 0 && place->top == 0;
    // Records width by height: the 200-pixel-wide edit control less a pixel on either side gives
    // "SetObjectRects 198x100".
    calls.push_back("SetObjectRects " + number(place->right) + "x" + number(place->bottom) +
                    (same ? "" : " (unexpected rectangles)"));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ReactivateAndUndo() override { return E_NOTIMPL; }

  // ---- IPersistStreamInit ----
  HRESULT STDMETHODCALLTYPE GetClassID(CLSID*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsDirty() override { return S_FALSE; }
  HRESULT STDMETHODCALLTYPE Load(IStream*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Save(IStream*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
  // The browser's own stream initialisation; only this member of IPersistStreamInit is expected,
  // recorded as "InitNew" right after SetClientSite.
  HRESULT STDMETHODCALLTYPE InitNew() override {
    calls.push_back("InitNew");
    return S_OK;
  }

  // What the site told the browser on activation.
  HWND siteWindow = nullptr;
  // The position rectangle the site returned from GetWindowContext; the first test expects 198 by
  // 100.
  RECT contextPlace = {};
  // Filled by the site; the first test checks its frame window is the host window, not an MDI
  // application, with no accelerators.
  OLEINPLACEFRAMEINFO frameInfo = {};
  // True only when the site gave a frame and wrote null into the document window; see
  // activateInPlace.
  bool frameGiven = false;

 private:
  // Lets go of the document reference held since get_Document, which is what brings documentsAlive
  // back to zero.
  ~FakeBrowser() {
    if (document != nullptr) document->Release();
    --browsersAlive;
  }

  // The handshake an in-place control performs with its site: query IOleInPlaceSite, ask
  // CanInPlaceActivate, announce activation, take the site window and window context, then
  // announce UI activation. A refusal stops it silently; a site reference already taken is still
  // let go of by InPlaceDeactivate.
  void activateInPlace(IOleClientSite* site) {
    void* found = nullptr;
    if (FAILED(site->QueryInterface(IID_IOleInPlaceSite, &found))) return;
    inPlaceSite_ = static_cast<IOleInPlaceSite*>(found);
    if (inPlaceSite_->CanInPlaceActivate() != S_OK) return;
    inPlaceSite_->OnInPlaceActivate();
    inPlaceSite_->GetWindow(&siteWindow);
    // A non-null marker that is never dereferenced: it lets the check below tell that the site
    // wrote null into the document window.
    IOleInPlaceUIWindow* document = reinterpret_cast<IOleInPlaceUIWindow*>(1);
    RECT clip;
    // The size field is filled before the call, since the structure carries its own size.
    frameInfo.cb = sizeof frameInfo;
    // The frame comes back with a reference of its own, held in frame_ until InPlaceDeactivate
    // releases it.
    inPlaceSite_->GetWindowContext(&frame_, &document, &contextPlace, &clip, &frameInfo);
    frameGiven = frame_ != nullptr && document == nullptr;
    inPlaceSite_->OnUIActivate();
  }

  ULONG refCount_ = 1;
  // Counts get_Document calls; see the trace there.
  int documentCalls_ = 0;
  IOleClientSite* clientSite_ = nullptr;
  IOleInPlaceSite* inPlaceSite_ = nullptr;
  IOleInPlaceFrame* frame_ = nullptr;
};

// The browser the factory hands out next (the view holds it from then on), and how it fails.
FakeBrowser* nextBrowser = nullptr;
// What the factory answers; a failing value makes it hand out no browser at all.
HRESULT factoryResult = S_OK;

// Hands out nextBrowser without adding a reference: the one from its constructor passes to the
// view. On failure the test still owns it and must release it.
HRESULT createFake(IUnknown** out) {
  if (FAILED(factoryResult)) {
    *out = nullptr;
    return factoryResult;
  }
  *out = static_cast<IWebBrowser2*>(nextBrowser);
  return S_OK;
}

// The window's own visibility (its parent stays hidden in these tests).
bool shown(HWND window) { return (GetWindowLongPtrW(window, GWL_STYLE) & WS_VISIBLE) != 0; }

// A dialog-like window with an edit control where the text goes.
class HtmlViewTest : public ::testing::Test {
 protected:
  // Each test starts with an empty call list, a working factory and a fresh browser.
  void SetUp() override {
    calls.clear();
    factoryResult = S_OK;
    nextBrowser = new FakeBrowser;
    instance_ = GetModuleHandleW(nullptr);
    // WS_POPUP without WS_VISIBLE keeps the parent hidden, which is why shown() reads each
    // window's own style bit.
    parent_ = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 400, 300, nullptr, nullptr, instance_, nullptr);
    // The edit control sits at 20,10 and is 200 by 100; the host window's expected place in the
    // first test follows from these numbers.
    control_ = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VISIBLE | ES_MULTILINE, 20, 10, 200, 100, parent_,
                               nullptr, instance_, nullptr);
    ASSERT_NE(control_, nullptr);
    initView(view_);
    // The factory is swapped after initView, so the view builds the fake in place of a real
    // browser.
    view_.createBrowser = createFake;
    // A short wait keeps the no-document case near 300 ms, which the failure test measures.
    view_.documentWaitMs = 300;
  }
  // Closing and releasing the view here means every test, even one that fails midway, is checked
  // for leftover sites, browsers and documents.
  void TearDown() override {
    closeView(view_);
    DestroyWindow(parent_);
    releaseView(view_);
    EXPECT_EQ(htmlSitesAlive(), 0);
    EXPECT_EQ(browsersAlive, 0);
    EXPECT_EQ(documentsAlive, 0);
  }
  std::string controlText() {
    char text[1024];
    GetWindowTextA(control_, text, sizeof text);
    return text;
  }
  // Calls from the first one starting with `first` on.
  std::vector<std::string> callsFrom(const std::string& first) {
    // rfind with position 0 only matches at the start, so this is a prefix test; the calls from
    // the first match to the end are returned, none if nothing matches.
    for (size_t i = 0; i < calls.size(); ++i) {
      if (calls[i].rfind(first, 0) == 0) return {calls.begin() + static_cast<long>(i), calls.end()};
    }
    return {};
  }

  HtmlView view_;
  HINSTANCE instance_ = nullptr;
  HWND parent_ = nullptr;
  HWND control_ = nullptr;
};

TEST_F(HtmlViewTest, TheBrowserIsActivatedInPlaceLoadedAndLetGoOfInOrder) {
  FakeBrowser* browser = nextBrowser;
  // The extra reference is released at the end of the test.
  browser->AddRef();  // kept to look at it after the view has let it go
  // The view must poll: three empty answers before the document comes on the fourth call.
  browser->documentFromCall = 3;
  showText(view_, instance_, control_, "Hello");
  ASSERT_TRUE(view_.documentLoaded);
  ASSERT_NE(view_.hostWindow, nullptr);
  EXPECT_TRUE(shown(view_.hostWindow));
  EXPECT_FALSE(shown(control_));
  // The host window covers the control less a pixel on either side, inside the same parent.
  RECT host;
  GetWindowRect(view_.hostWindow, &host);
  MapWindowPoints(nullptr, parent_, reinterpret_cast<POINT*>(&host), 2);
  EXPECT_EQ(GetParent(view_.hostWindow), parent_);
  // Left is 20 plus one pixel; width is 200 less two; top and height are the control's own.
  EXPECT_EQ(host.left, 21);
  EXPECT_EQ(host.top, 10);
  EXPECT_EQ(host.right - host.left, 198);
  EXPECT_EQ(host.bottom - host.top, 100);
  char className[64];
  GetClassNameA(view_.hostWindow, className, sizeof className);
  EXPECT_STREQ(className, "YelHtmlClassName");

  // The order the view must follow, from attaching the site through activation and navigation to
  // loading and sizing.
  const std::vector<std::string> opening = {
      "SetClientSite", "InitNew", "DoVerb -5", "DoVerb -1", "DoVerb -4", "put_Offline true",
      "Navigate about:blank", "get_Document after 4", "document InitNew", "document Load",
      "SetObjectRects 198x100"};
  EXPECT_EQ(calls, opening);
  // What the site told the browser on activation.
  EXPECT_EQ(browser->activeParent, view_.hostWindow);
  EXPECT_EQ(browser->siteWindow, view_.hostWindow);
  EXPECT_TRUE(browser->frameGiven);
  EXPECT_EQ(browser->contextPlace.right, 198);
  EXPECT_EQ(browser->contextPlace.bottom, 100);
  EXPECT_EQ(browser->frameInfo.hwndFrame, view_.hostWindow);
  EXPECT_FALSE(browser->frameInfo.fMDIApp);
  EXPECT_EQ(browser->frameInfo.cAccelEntries, 0u);

  // The document: a byte order mark, the text as HTML in its wrapper, then zeros to the end of
  // a block of 6 x length + 256 bytes.
  const std::string& loaded = browser->document->loaded;
  // For the five letters of "Hello", 6 x 5 + 256 = 286 bytes in all.
  ASSERT_EQ(loaded.size(), 6u * 5 + 256);
  const std::string expected =
      "\xEF\xBB\xBF<style>body{font-family:\"Arial\";font-size:12;}</style><html><head><meta "
      "http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"></head>Hello</html>";
  // The three bytes before the style block are the UTF-8 byte order mark.
  EXPECT_EQ(loaded.substr(0, expected.size()), expected);
  // npos means no nonzero byte follows the document.
  EXPECT_EQ(loaded.find_first_not_of('\0', expected.size()), std::string::npos);

  calls.clear();
  closeView(view_);
  EXPECT_EQ(view_.hostWindow, nullptr);
  EXPECT_EQ(view_.browser, nullptr);
  EXPECT_EQ(view_.site, nullptr);
  const std::vector<std::string> closing = {"Close no save", "InPlaceDeactivate", "SetClientSite none",
                                            "UIDeactivate", "InPlaceDeactivate"};
  EXPECT_EQ(calls, closing);
  EXPECT_EQ(htmlSitesAlive(), 0);  // every reference to the site is gone with the browser's
  // The browser survives only through the reference the test added at the start.
  EXPECT_EQ(browsersAlive, 1);     // only ours is left
  browser->Release();
}

TEST_F(HtmlViewTest, NonAsciiTextReachesTheBrowserAsUtf8) {
  nextBrowser->documentFromCall = 0;
  FakeBrowser* browser = nextBrowser;
  browser->AddRef();
  // Two single-byte ANSI characters; each must arrive as two UTF-8 bytes, and the closing tag
  // makes the text count as HTML, so no style block precedes it.
  showText(view_, instance_, control_, "Gr\xFC\xDF" "e</b>");  // ANSI (code page 1252)
  ASSERT_TRUE(view_.documentLoaded);
  const std::string& loaded = browser->document->loaded;
  EXPECT_NE(loaded.find("charset=utf-8\"></head>Gr\xC3\xBC\xC3\x9F" "e</b></html>"), std::string::npos);
  closeView(view_);
  browser->Release();
}

// Every failure on the browser's path leaves the text in the control as plain text, with no host
// window, no site and no browser left over.
TEST_F(HtmlViewTest, FailuresFallBackToThePlainTextInTheControl) {
  // Three failures on the browser's path: the factory refuses, no document ever comes, or loading
  // fails.
  enum class Failure { noBrowserClass, noDocumentInTime, loadFails };
  for (Failure failure : {Failure::noBrowserClass, Failure::noDocumentInTime, Failure::loadFails}) {
    SCOPED_TRACE(static_cast<int>(failure));
    // The previous pass set nextBrowser to null, so each pass starts with a fresh browser.
    if (nextBrowser == nullptr) nextBrowser = new FakeBrowser;
    calls.clear();
    factoryResult = failure == Failure::noBrowserClass ? REGDB_E_CLASSNOTREG : S_OK;
    // -1 makes get_Document never answer, so the view runs out its 300 ms wait.
    if (failure == Failure::noDocumentInTime) nextBrowser->documentFromCall = -1;
    if (failure == Failure::loadFails) {
      nextBrowser->documentFromCall = 0;
      // A preset document is answered at once and then fails its Load.
      nextBrowser->document = new FakeDocument;
      nextBrowser->document->loadResult = E_FAIL;
    }
    DWORD start = GetTickCount();
    showText(view_, instance_, control_, "<b>x</b><br>y&amp;z</p>");
    DWORD took = GetTickCount() - start;
    EXPECT_FALSE(view_.documentLoaded);
    EXPECT_EQ(view_.hostWindow, nullptr);
    EXPECT_EQ(FindWindowExA(parent_, nullptr, "YelHtmlClassName", nullptr), nullptr);
    EXPECT_TRUE(shown(control_));
    // The plain rendering of this HTML, the same result the text conversion gives outside the
    // view.
    EXPECT_EQ(controlText(), "x\r\nyz\r\n\r\n");
    EXPECT_EQ(htmlSitesAlive(), 0);
    if (failure == Failure::noBrowserClass) {
      EXPECT_TRUE(calls.empty());
      // The factory never handed the browser out, so the test still owns its constructor
      // reference.
      nextBrowser->Release();
    } else {
      EXPECT_EQ(browsersAlive, 0);
      const std::vector<std::string> closing = {"Close no save", "InPlaceDeactivate", "SetClientSite none",
                                                "UIDeactivate", "InPlaceDeactivate", "browser gone"};
      // The view tore the browser down in full order, its last reference going at the end.
      EXPECT_EQ(callsFrom("Close"), closing);
    }
    if (failure == Failure::noDocumentInTime) {
      // 290 leaves room for the tick counter's coarse steps against a 300 ms wait.
      EXPECT_GE(took, 290u);  // waited for it as long as allowed, and no longer
      EXPECT_LT(took, 3000u);
    }
    // The view has let go of the browser, so the next pass must make its own.
    nextBrowser = nullptr;
    SetWindowTextA(control_, "");
  }
  // Restored so TearDown's state matches a normal test.
  factoryResult = S_OK;
}

// A new text replaces the browser by a new one; the dialog's end takes the host window with it.
TEST_F(HtmlViewTest, EachTextHasItsOwnBrowserAndTheDialogsEndClosesIt) {
  nextBrowser->documentFromCall = 0;
  showText(view_, instance_, control_, "first");
  ASSERT_TRUE(view_.documentLoaded);
  HWND firstHost = view_.hostWindow;
  nextBrowser = new FakeBrowser;
  nextBrowser->documentFromCall = 0;
  calls.clear();
  showText(view_, instance_, control_, "second");
  EXPECT_TRUE(view_.documentLoaded);
  // Showing a second text destroyed the first host window.
  EXPECT_FALSE(IsWindow(firstHost));
  // The first browser was closed before anything was asked of the second.
  EXPECT_EQ(calls.front(), "Close no save");  // the first browser went before the second came
  EXPECT_EQ(browsersAlive, 1);
  EXPECT_EQ(htmlSitesAlive(), 1);
  // Destroying the parent takes the host window with it, and the view lets go of its site and
  // browser in response.
  DestroyWindow(parent_);
  // Cleared so TearDown does not destroy the parent a second time.
  parent_ = nullptr;
  EXPECT_EQ(view_.hostWindow, nullptr);
  EXPECT_EQ(view_.site, nullptr);
  EXPECT_EQ(browsersAlive, 0);
  EXPECT_EQ(htmlSitesAlive(), 0);
  // The view held the second browser and has let it go, so the pointer is cleared.
  nextBrowser = nullptr;
}

// The site answers for its four interfaces (and IUnknown) and nothing else, and goes at its last
// reference.
TEST(HtmlSite, InterfacesAndReferences) {
  HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 120, 80, nullptr, nullptr, nullptr, nullptr);
  IOleClientSite* site = createHtmlSite(window);
  ASSERT_NE(site, nullptr);
  EXPECT_EQ(htmlSitesAlive(), 1);
  // A null out pointer is refused with E_POINTER before any lookup.
  EXPECT_EQ(site->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
  struct Case {
    const IID* iid;
    bool answered;
  };
  const Case cases[] = {{&IID_IUnknown, true},       {&IID_IOleClientSite, true}, {&IID_IOleInPlaceSite, true},
                        {&IID_IOleInPlaceFrame, true}, {&IID_IDispatch, true},      {&IID_IOleWindow, false},
                        {&IID_IOleObject, false},      {&IID_IWebBrowser2, false}};
  void* interfaces[5] = {};
  int answered = 0;
  for (const Case& c : cases) {
    // Preset to a non-null marker so a refusal must clear it.
    void* found = reinterpret_cast<void*>(1);
    HRESULT result = site->QueryInterface(*c.iid, &found);
    EXPECT_EQ(result, c.answered ? S_OK : E_NOINTERFACE);
    EXPECT_EQ(found != nullptr, c.answered);
    if (c.answered) interfaces[answered++] = found;
  }
  // IUnknown is the primary interface; the others are the next three tables of the object.
  EXPECT_EQ(interfaces[0], static_cast<void*>(site));
  EXPECT_EQ(interfaces[1], static_cast<void*>(site));
  // IOleInPlaceSite, IOleInPlaceFrame and IDispatch sit one pointer further apart each: at 1, 2
  // and 3 times sizeof(void*) for i = 2, 3 and 4.
  for (int i = 2; i < 5; ++i) {
    EXPECT_EQ(static_cast<char*>(interfaces[i]) - reinterpret_cast<char*>(site),
              static_cast<ptrdiff_t>((i - 1) * sizeof(void*)));
  }
  // Five references added by the answers: six in all; each release counts down.
  EXPECT_EQ(site->AddRef(), 7u);
  EXPECT_EQ(site->Release(), 6u);
  // Back to the creation reference alone.
  for (int i = 0; i < 5; ++i) static_cast<IUnknown*>(interfaces[i])->Release();

  auto* inPlace = static_cast<IOleInPlaceSite*>(interfaces[2]);
  // The pointer from interfaces[2] was already released, so the site is asked again for a
  // reference of its own.
  site->QueryInterface(IID_IOleInPlaceSite, reinterpret_cast<void**>(&inPlace));
  HWND answer = nullptr;
  EXPECT_EQ(inPlace->GetWindow(&answer), S_OK);
  EXPECT_EQ(answer, window);
  auto* dispatch = static_cast<IDispatch*>(nullptr);
  site->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
  DISPID id = 7;
  LPOLESTR name = const_cast<LPOLESTR>(L"AmbientUserMode");
  // The site names no properties: the lookup fails and writes DISPID_UNKNOWN over the preset 7.
  EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, DISPID_UNKNOWN);
  EXPECT_EQ(dispatch->Invoke(DISPID_AMBIENT_USERMODE, IID_NULL, 0, DISPATCH_PROPERTYGET, nullptr, nullptr,
                             nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  dispatch->Release();
  // A host window that is gone is not handed out.
  DestroyWindow(window);
  answer = nullptr;
  EXPECT_EQ(inPlace->GetWindow(&answer), S_FALSE);
  EXPECT_EQ(answer, nullptr);
  inPlace->Release();
  // The in-place reference is gone; only the creation reference keeps the site alive.
  EXPECT_EQ(htmlSitesAlive(), 1);
  // The last release returns 0 and deletes the site.
  EXPECT_EQ(site->Release(), 0u);
  EXPECT_EQ(htmlSitesAlive(), 0);
}

}  // namespace
}  // namespace yel::win32
#endif  // _WIN32
