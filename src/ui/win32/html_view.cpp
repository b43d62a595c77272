// The text view (see header): the host window, the site objects the browser talks to, loading a
// text through a memory stream, and the plain-text fallback.
#include "ui/win32/html_view.h"

#include <commctrl.h>
#include <ole2.h>

#include <cstring>
#include <new>

#include "app/html_text.h"
#include "platform/platform.h"
#include "util/memory.h"

namespace yel::win32 {

namespace {

constexpr char hostClassName[] = "YelHtmlClassName";
constexpr wchar_t browserProgramId[] = L"Shell.Explorer";
constexpr wchar_t blankAddress[] = L"about:blank";
constexpr uint8_t byteOrderMark[] = {0xEF, 0xBB, 0xBF};
// While the browser prepares its document, the queue is looked at least this often.
constexpr DWORD documentPollMs = 10;
// The browser is activated in place, shown, then made active for the keyboard.
constexpr LONG activationVerbs[] = {OLEIVERB_INPLACEACTIVATE, OLEIVERB_SHOW, OLEIVERB_UIACTIVATE};

int sitesAlive = 0;

}  // namespace

// The container of the browser: its client site, in-place site and frame, and the dispatch
// interface of its ambient properties. The four interface tables lie in this order at the start
// of the object; the first is the primary one. Reference counted; the view holds one reference,
// the browser others while it is the browser's client site.
class HtmlSite final : public IOleClientSite,
                       public IOleInPlaceSite,
                       public IOleInPlaceFrame,
                       public IDispatch {
 public:
  explicit HtmlSite(HWND host) : hostWindow(host) { ++sitesAlive; }
  HtmlSite(const HtmlSite&) = delete;
  HtmlSite& operator=(const HtmlSite&) = delete;

  LONG refCount = 1;
  HWND hostWindow;
  IUnknown* browserObject = nullptr;
  RECT position = {};  // the browser's place in the host window

  // ---- IUnknown (all four interfaces) ----
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IOleClientSite) {
      *out = static_cast<IOleClientSite*>(this);
    } else if (iid == IID_IOleInPlaceSite) {
      *out = static_cast<IOleInPlaceSite*>(this);
    } else if (iid == IID_IOleInPlaceFrame) {
      *out = static_cast<IOleInPlaceFrame*>(this);
    } else if (iid == IID_IDispatch) {
      *out = static_cast<IDispatch*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refCount); }
  ULONG STDMETHODCALLTYPE Release() override {
    LONG count = --refCount;
    if (count == 0) {
      if (browserObject != nullptr) browserObject->Release();
      delete this;
    }
    return static_cast<ULONG>(count);
  }

  // ---- IOleClientSite ----
  HRESULT STDMETHODCALLTYPE SaveObject() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer**) override { return E_NOINTERFACE; }
  HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }

  // ---- IOleWindow (of the in-place site and the frame) ----
  HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override {
    if (window == nullptr || !IsWindow(hostWindow)) return S_FALSE;
    *window = hostWindow;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

  // ---- IOleInPlaceSite ----
  HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** document,
                                             RECT* place, RECT* clip,
                                             OLEINPLACEFRAMEINFO* frameInfo) override {
    if (frame != nullptr) {
      *frame = static_cast<IOleInPlaceFrame*>(this);
      AddRef();
    }
    if (document != nullptr) *document = nullptr;
    RECT client = {};
    GetClientRect(hostWindow, &client);
    if (place != nullptr) *place = client;
    if (clip != nullptr) *clip = client;
    if (frameInfo != nullptr) {
      frameInfo->cb = sizeof *frameInfo;
      frameInfo->fMDIApp = FALSE;
      frameInfo->hwndFrame = hostWindow;
      frameInfo->haccel = nullptr;
      frameInfo->cAccelEntries = 0;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OnPosRectChange(const RECT*) override { return S_OK; }

  // ---- IOleInPlaceUIWindow and IOleInPlaceFrame ----
  HRESULT STDMETHODCALLTYPE GetBorder(RECT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RequestBorderSpace(const BORDERWIDTHS*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetBorderSpace(const BORDERWIDTHS*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject*, LPCOLESTR) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE InsertMenus(HMENU, OLEMENUGROUPWIDTHS*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetMenu(HMENU, HOLEMENU, HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return E_NOTIMPL; }
  // Keys go on to the browser: the view has no accelerators of its own.
  HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG*, WORD) override { return S_OK; }

  // ---- IDispatch (the browser's questions for ambient properties: none answered) ----
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID* ids) override {
    if (ids != nullptr) ids[0] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                                   UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  ~HtmlSite() { --sitesAlive; }
};

namespace {

// An interface of `object`, or null.
template <typename Interface>
Interface* query(IUnknown* object, REFIID iid) {
  void* found = nullptr;
  if (object == nullptr || FAILED(object->QueryInterface(iid, &found))) return nullptr;
  return static_cast<Interface*>(found);
}

HRESULT createSystemBrowser(IUnknown** browser) {
  CLSID classId;
  HRESULT result = CLSIDFromString(browserProgramId, &classId);
  if (FAILED(result)) return result;
  return CoCreateInstance(classId, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IUnknown,
                          reinterpret_cast<void**>(browser));
}

// The browser's document is declared UTF-8 everywhere but on the first system of the 9x family,
// whose browser does not read it.
bool isWindows95() {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (GetVersionExA(&info) == 0) return false;
#pragma GCC diagnostic pop
  return info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS && (info.dwBuildNumber & 0xFFFF) < 1998;
}

// The document (ANSI, `length` bytes at the start of a zeroed block of `capacity`) as UTF-8 after
// a byte order mark, the rest of the block zeros again. False, and the block unchanged, when a
// conversion fails or the result does not fit.
bool convertToUtf8(char* block, size_t length, size_t capacity) {
  int ansiLength = static_cast<int>(length);
  int wideLength = MultiByteToWideChar(CP_ACP, 0, block, ansiLength, nullptr, 0);
  if (wideLength <= 0) return false;
  auto* wide = static_cast<wchar_t*>(heapAllocate(static_cast<size_t>(wideLength) * sizeof(wchar_t)));
  if (wide == nullptr) return false;
  bool converted = false;
  if (MultiByteToWideChar(CP_ACP, 0, block, ansiLength, wide, wideLength) == wideLength) {
    int utf8Length = WideCharToMultiByte(CP_UTF8, 0, wide, wideLength, nullptr, 0, nullptr, nullptr);
    char* utf8 = nullptr;
    if (utf8Length > 0 && sizeof byteOrderMark + static_cast<size_t>(utf8Length) <= capacity) {
      utf8 = static_cast<char*>(heapAllocate(static_cast<size_t>(utf8Length)));
    }
    if (utf8 != nullptr &&
        WideCharToMultiByte(CP_UTF8, 0, wide, wideLength, utf8, utf8Length, nullptr, nullptr) == utf8Length) {
      std::memcpy(block, byteOrderMark, sizeof byteOrderMark);
      std::memcpy(block + sizeof byteOrderMark, utf8, static_cast<size_t>(utf8Length));
      size_t used = sizeof byteOrderMark + static_cast<size_t>(utf8Length);
      std::memset(block + used, 0, capacity - used);
      converted = true;
    }
    heapRelease(utf8);
  }
  heapRelease(wide);
  return converted;
}

// Takes one waiting message, if any, and dispatches it; otherwise waits a moment for one. False
// when the message was the end of the run's loop (it is put back for the loop that waits for it).
bool pumpOnce() {
  MSG message;
  if (!PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, documentPollMs, QS_ALLINPUT);
    return true;
  }
  if (message.message == WM_QUIT) {
    PostQuitMessage(static_cast<int>(message.wParam));
    return false;
  }
  TranslateMessage(&message);
  DispatchMessageA(&message);
  return true;
}

// Waits for the browser's document, pumping the queue, and loads the stream into it.
bool loadIntoDocument(HtmlView& view, IStream* stream) {
  DWORD start = GetTickCount();
  IDispatch* document = nullptr;
  for (;;) {
    if (SUCCEEDED(view.browser->get_Document(&document)) && document != nullptr) break;
    document = nullptr;
    if (GetTickCount() - start >= view.documentWaitMs || !pumpOnce()) return false;
  }
  bool loaded = false;
  if (auto* persist = query<IPersistStreamInit>(document, IID_IPersistStreamInit)) {
    loaded = SUCCEEDED(persist->InitNew()) && SUCCEEDED(persist->Load(stream));
    persist->Release();
  }
  document->Release();
  return loaded;
}

void loadPendingText(HtmlView& view) {
  if (view.browser == nullptr || view.pendingText == nullptr) return;
  if (BSTR address = SysAllocString(blankAddress)) {
    view.browser->Navigate(address, nullptr, nullptr, nullptr, nullptr);
    SysFreeString(address);
  }
  size_t capacity = 6 * std::strlen(view.pendingText) + 256;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, capacity);
  if (block == nullptr) return;
  auto* data = static_cast<char*>(GlobalLock(block));
  bool utf8 = !isWindows95();
  size_t charset = 0;
  size_t length = data != nullptr ? buildHtmlDocument(view.pendingText, utf8, data, capacity, &charset) : 0;
  // Without UTF-8 the declaration names no character set the browser knows ("_tf-8").
  if (length > 0 && utf8 && !convertToUtf8(data, length, capacity)) data[charset] = '_';
  if (data != nullptr) GlobalUnlock(block);
  IStream* stream = nullptr;
  if (length == 0 || FAILED(CreateStreamOnHGlobal(block, TRUE, &stream))) {
    GlobalFree(block);
    return;
  }
  view.documentLoaded = loadIntoDocument(view, stream);
  stream->Release();
}

// On the host window's creation: the site, the browser in place, the text.
void createBrowser(HtmlView& view, HWND host) {
  int major = platform::systemMajorVersion();
  if (major != 0 && major < 5) return;  // NT 4.0 and older: the fallback
  view.hostWindow = host;
  HtmlSite* site = new (std::nothrow) HtmlSite(host);
  if (site == nullptr) return;
  view.site = site;
  IUnknown* object = nullptr;
  BrowserFactory create = view.createBrowser != nullptr ? view.createBrowser : createSystemBrowser;
  if (FAILED(create(&object)) || object == nullptr) return;
  site->browserObject = object;
  IOleClientSite* clientSite = site;
  IOleObject* ole = query<IOleObject>(object, IID_IOleObject);
  if (ole != nullptr) ole->SetClientSite(clientSite);
  if (auto* persist = query<IPersistStreamInit>(object, IID_IPersistStreamInit)) {
    persist->InitNew();
    persist->Release();
  }
  if (ole != nullptr) {
    for (LONG verb : activationVerbs) {
      ole->DoVerb(verb, nullptr, clientSite, 0, host, &site->position);
    }
    ole->Release();
  }
  view.browser = query<IWebBrowser2>(object, IID_IWebBrowser2);
  if (view.browser != nullptr) view.browser->put_Offline(VARIANT_TRUE);
  loadPendingText(view);
}

void resizeBrowser(HtmlView& view, int width, int height) {
  HtmlSite* site = view.site;
  if (site == nullptr) return;
  if (auto* inPlace = query<IOleInPlaceObject>(site->browserObject, IID_IOleInPlaceObject)) {
    site->position = {0, 0, width, height};
    inPlace->SetObjectRects(&site->position, &site->position);
    inPlace->Release();
  }
}

// On the host window's destruction: the browser closed and let go, then the site.
void closeBrowser(HtmlView& view) {
  if (view.browser != nullptr) {
    view.browser->Release();
    view.browser = nullptr;
  }
  HtmlSite* site = view.site;
  if (site == nullptr) return;
  if (IUnknown* object = site->browserObject) {
    if (auto* ole = query<IOleObject>(object, IID_IOleObject)) {
      ole->Close(OLECLOSE_NOSAVE);
      ole->SetClientSite(nullptr);
      ole->Release();
    }
    if (auto* inPlace = query<IOleInPlaceObject>(object, IID_IOleInPlaceObject)) {
      inPlace->UIDeactivate();
      inPlace->InPlaceDeactivate();
      inPlace->Release();
    }
    site->browserObject = nullptr;
    object->Release();
  }
  view.site = nullptr;
  site->Release();
}

LRESULT CALLBACK hostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* creation = reinterpret_cast<CREATESTRUCTA*>(lParam);
    SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(creation->lpCreateParams));
  }
  auto* view = reinterpret_cast<HtmlView*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (view != nullptr) {
    switch (message) {
      case WM_CREATE: createBrowser(*view, window); break;
      case WM_SIZE: resizeBrowser(*view, LOWORD(lParam), HIWORD(lParam)); break;
      case WM_DESTROY:
        closeBrowser(*view);
        // Gone with its dialog: the view must not destroy a handle that may be reused.
        if (view->hostWindow == window) view->hostWindow = nullptr;
        break;
    }
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

void registerHostClass(HINSTANCE instance) {
  WNDCLASSEXA hostClass = {};
  hostClass.cbSize = sizeof hostClass;
  hostClass.style = CS_DBLCLKS | CS_OWNDC | CS_SAVEBITS;
  hostClass.lpfnWndProc = hostWindowProc;
  hostClass.hInstance = instance;
  hostClass.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  hostClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1));
  hostClass.lpszClassName = hostClassName;
  RegisterClassExA(&hostClass);  // a class that exists already serves as well
}

void showFallback(HWND control, const char* text) {
  ShowWindow(control, SW_SHOW);
  char* plain = renderAsPlainText(text);
  SetWindowTextA(control, plain);
  heapRelease(plain);
}

}  // namespace

void initView(HtmlView& view) { view = HtmlView{}; }

void showText(HtmlView& view, HINSTANCE instance, HWND control, const char* text) {
  if (!view.oleInitialized) {
    view.oleInitialized = SUCCEEDED(OleInitialize(nullptr));
    InitCommonControls();
  }
  view.documentLoaded = false;
  ShowWindow(control, SW_HIDE);
  registerHostClass(instance);
  view.instance = instance;
  view.pendingText = text;
  HWND parent = GetParent(control);
  RECT area;
  GetWindowRect(control, &area);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&area), 2);
  closeView(view);
  HWND host = CreateWindowExA(0, hostClassName, "", WS_CHILD, area.left + 1, area.top,
                              area.right - area.left - 2, area.bottom - area.top, parent, nullptr,
                              instance, &view);
  if (host != nullptr) {
    view.hostWindow = host;
    ShowWindow(host, SW_SHOW);
    UpdateWindow(host);
  }
  if (!view.documentLoaded) {
    closeView(view);
    showFallback(control, text);
  }
  view.pendingText = nullptr;
}

void closeView(HtmlView& view) {
  if (view.hostWindow != nullptr) DestroyWindow(view.hostWindow);
  view.hostWindow = nullptr;
}

void releaseView(HtmlView& view) {
  if (view.oleInitialized) OleUninitialize();
  view.oleInitialized = false;
}

int htmlSitesAlive() { return sitesAlive; }

IOleClientSite* createHtmlSite(HWND hostWindow) { return new (std::nothrow) HtmlSite(hostWindow); }

}  // namespace yel::win32
