// The UI driver of the scenario tests: finds the tool's windows by class and caption, reads texts,
// clicks buttons by posting WM_COMMAND with the control id, and writes what it saw to a file
// (a pipe on standard output can stay held by Wine's own processes).
//
//   uidriver OUTFILE STEP...
// Steps, run in order; each waits up to 30 s for its window unless said otherwise:
//   wait=CAPTION            a visible top-level window with that caption exists
//   gone=CAPTION            no visible top-level window with that caption is left
//   dialog=CAPTION          the main dialog (a #32770 with a Start button) exists
//   msgbox=CAPTION          a message box with that caption: writes "msgbox", its text and the
//                           screen rectangle of its icon
//   answer=CAPTION|ID       clicks button ID of the message box with that caption
//   click=CAPTION|ID        clicks control ID of the window with that caption that has it
//   text=CAPTION|ID         writes the text of control ID of the window with that caption that has it
//   title=CLASS             writes the caption of the first visible #32770 or CLASS window
//   syscommand=CAPTION|CMD  posts WM_SYSCOMMAND CMD to the window with that caption
//   rect=CAPTION            writes the window's screen rectangle
//   enabled=CAPTION         writes "1" when the window with that caption takes input, else "0"
//   unseen=CAPTION          the main dialog with that caption comes to exist (shown or not),
//                           and from then until it is destroyed it is never visible: watched as
//                           fast as the driver can ask, and through the system's show events of
//                           its process; writes "shown" and the number of times seen, fails
//                           when that is not 0 (or the dialog did not come, or not end)
//   sleep=MS                waits
//   timeout=S               the wait for later steps
// Exit status 0 when every step succeeded; 1 at the first step that failed (written as "fail").
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

FILE* g_out = nullptr;
DWORD g_timeoutMs = 30000;

void Emit(const char* key, const std::string& value) {
  std::string escaped;
  for (char c : value) {
    if (c == '\n') escaped += "\\n";
    else if (c == '\r') escaped += "\\r";
    else if (c == '\\') escaped += "\\\\";
    else escaped += c;
  }
  std::fprintf(g_out, "%s\t%s\n", key, escaped.c_str());
  std::fflush(g_out);
}

std::string WindowText(HWND w) {
  int n = GetWindowTextLengthA(w);
  std::vector<char> buf(static_cast<size_t>(n > 0 ? n : 0) + 2, '\0');
  GetWindowTextA(w, buf.data(), static_cast<int>(buf.size()));
  return buf.data();
}

std::string ClassOf(HWND w) {
  char name[128] = {};
  GetClassNameA(w, name, sizeof name);
  return name;
}

HWND ChildWithId(HWND parent, int id) {
  for (HWND c = GetWindow(parent, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
    if ((GetDlgCtrlID(c) & 0xFFFF) == (id & 0xFFFF)) return c;
  return nullptr;
}

enum class Kind { Any, MainDialog, MessageBox };

// Whether W is the tool's main dialog: a #32770 with a Start button.
bool IsMainDialog(HWND w) { return ClassOf(w) == "#32770" && GetDlgItem(w, 1000) != nullptr; }

struct Search {
  std::string caption;
  Kind kind;
  int needId;  // when not 0, the window must have a control with this id
  HWND found;
};

BOOL CALLBACK Visit(HWND w, LPARAM lp) {
  auto* s = reinterpret_cast<Search*>(lp);
  if (!IsWindowVisible(w) || WindowText(w) != s->caption) return TRUE;
  if (s->needId && !GetDlgItem(w, s->needId)) return TRUE;
  if (s->kind != Kind::Any) {
    if (ClassOf(w) != "#32770") return TRUE;
    bool hasStart = GetDlgItem(w, 1000) != nullptr;
    if (s->kind == Kind::MainDialog && !hasStart) return TRUE;
    if (s->kind == Kind::MessageBox && (hasStart || !ChildWithId(w, 0xFFFF))) return TRUE;
  }
  s->found = w;
  return FALSE;
}

HWND Find(const std::string& caption, Kind kind, int needId = 0) {
  Search s{caption, kind, needId, nullptr};
  EnumWindows(&Visit, reinterpret_cast<LPARAM>(&s));
  return s.found;
}

struct HiddenSearch {
  std::string caption;
  HWND found;
};

BOOL CALLBACK VisitHidden(HWND w, LPARAM lp) {
  auto* s = reinterpret_cast<HiddenSearch*>(lp);
  if (WindowText(w) != s->caption || !IsMainDialog(w)) return TRUE;
  s->found = w;
  return FALSE;
}

// The windows of the watched process that the system said it showed.
DWORD g_watchedProcess = 0;
HWND g_watched = nullptr;
int g_showEvents = 0;

void CALLBACK OnShow(HWINEVENTHOOK, DWORD, HWND w, LONG object, LONG, DWORD, DWORD) {
  if (w == g_watched && object == OBJID_WINDOW) ++g_showEvents;
}

// The unseen step: the number of times the dialog was seen visible, or -1 when it never came or
// did not end within the timeout.
int WatchUnseen(const std::string& caption) {
  HiddenSearch s{caption, nullptr};
  const DWORD start = GetTickCount();
  while (!s.found) {
    EnumWindows(&VisitHidden, reinterpret_cast<LPARAM>(&s));
    if (s.found) break;
    if (GetTickCount() - start > g_timeoutMs) return -1;
    Sleep(1);
  }
  g_watched = s.found;
  GetWindowThreadProcessId(s.found, &g_watchedProcess);
  HWINEVENTHOOK hook =
      SetWinEventHook(EVENT_OBJECT_SHOW, EVENT_OBJECT_SHOW, nullptr, OnShow, g_watchedProcess, 0, WINEVENT_OUTOFCONTEXT);
  int seen = 0;
  const DWORD watching = GetTickCount();
  while (IsWindow(s.found) && GetTickCount() - watching <= g_timeoutMs) {
    if (IsWindowVisible(s.found) || (GetWindowLongA(s.found, GWL_STYLE) & WS_VISIBLE)) ++seen;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
  if (hook) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    UnhookWinEvent(hook);
  }
  if (IsWindow(s.found)) return -1;  // still there when the watch ran out
  return seen + g_showEvents;
}

HWND WaitFor(const std::string& caption, Kind kind, int needId = 0) {
  DWORD start = GetTickCount();
  for (;;) {
    if (HWND w = Find(caption, kind, needId)) return w;
    if (GetTickCount() - start > g_timeoutMs) return nullptr;
    Sleep(100);
  }
}

bool Split(const std::string& arg, std::string& caption, int& id) {
  size_t bar = arg.rfind('|');
  if (bar == std::string::npos) return false;
  caption = arg.substr(0, bar);
  id = std::atoi(arg.c_str() + bar + 1);
  return true;
}

std::string RectText(const RECT& r) {
  char b[64];
  std::snprintf(b, sizeof b, "%ld,%ld,%ld,%ld", r.left, r.top, r.right, r.bottom);
  return b;
}

void Click(HWND dialog, int id) {
  HWND control = GetDlgItem(dialog, id);
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(control));
}

bool Step(const std::string& step) {
  size_t eq = step.find('=');
  std::string verb = step.substr(0, eq), arg = eq == std::string::npos ? "" : step.substr(eq + 1);
  std::string caption;
  int id = 0;
  if (verb == "wait") return WaitFor(arg, Kind::Any) != nullptr;
  if (verb == "dialog") return WaitFor(arg, Kind::MainDialog) != nullptr;
  if (verb == "gone") {
    DWORD start = GetTickCount();
    while (Find(arg, Kind::Any))
      if (GetTickCount() - start > g_timeoutMs) return false;
      else Sleep(100);
    return true;
  }
  if (verb == "msgbox") {
    HWND box = WaitFor(arg, Kind::MessageBox);
    if (!box) return false;
    Sleep(200);  // let it paint, for a screenshot
    Emit("msgbox", arg);
    Emit("text", WindowText(ChildWithId(box, 0xFFFF)));
    for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT)) {
      if (ClassOf(c) == "Static" && (GetWindowLongA(c, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
        RECT r;
        GetWindowRect(c, &r);
        Emit("iconrect", RectText(r));
      }
    }
    std::string buttons;
    for (HWND c = GetWindow(box, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
      if (ClassOf(c) == "Button" && IsWindowVisible(c)) buttons += std::to_string(GetDlgCtrlID(c)) + " ";
    Emit("buttons", buttons);
    return true;
  }
  if (verb == "answer") {
    if (!Split(arg, caption, id)) return false;
    HWND box = WaitFor(caption, Kind::MessageBox);
    if (!box) return false;
    Click(box, id);
    return true;
  }
  if (verb == "click") {
    if (!Split(arg, caption, id)) return false;
    HWND w = WaitFor(caption, Kind::Any, id);
    if (!w) return false;
    Click(w, id);
    return true;
  }
  if (verb == "text") {
    if (!Split(arg, caption, id)) return false;
    HWND w = WaitFor(caption, Kind::Any, id);
    if (!w) return false;
    HWND c = GetDlgItem(w, id);
    if (!c) return false;
    Emit("text", WindowText(c));
    return true;
  }
  if (verb == "syscommand") {
    if (!Split(arg, caption, id)) return false;
    HWND w = WaitFor(caption, Kind::Any);
    if (!w) return false;
    PostMessageA(w, WM_SYSCOMMAND, static_cast<WPARAM>(id), 0);
    return true;
  }
  if (verb == "rect") {
    HWND w = WaitFor(arg, Kind::Any);
    if (!w) return false;
    RECT r;
    GetWindowRect(w, &r);
    Emit("rect", RectText(r));
    return true;
  }
  if (verb == "enabled") {
    HWND w = WaitFor(arg, Kind::Any);
    if (!w) return false;
    Emit("enabled", IsWindowEnabled(w) ? "1" : "0");
    return true;
  }
  if (verb == "unseen") {
    const int seen = WatchUnseen(arg);
    if (seen < 0) return false;
    Emit("shown", std::to_string(seen));
    return seen == 0;
  }
  if (verb == "sleep") {
    Sleep(static_cast<DWORD>(std::atoi(arg.c_str())));
    return true;
  }
  if (verb == "timeout") {
    g_timeoutMs = static_cast<DWORD>(std::atoi(arg.c_str())) * 1000;
    return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  g_out = std::fopen(argv[1], "wb");
  if (!g_out) return 2;
  for (int i = 2; i < argc; ++i) {
    Emit("step", argv[i]);
    if (!Step(argv[i])) {
      Emit("fail", argv[i]);
      std::fclose(g_out);
      return 1;
    }
    Emit("ok", argv[i]);
  }
  std::fclose(g_out);
  return 0;
}
