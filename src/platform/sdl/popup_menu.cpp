// The menu bar as a popup (F10): a borderless window at the pointer listing every menu's items
// under its title, drawn with Dear ImGui in a context of its own. The user picks with the mouse,
// with the arrow keys and Enter, or by typing an item's key equivalent; Esc, F10, a click
// elsewhere or the focus leaving dismiss it. While it is open it takes the event loop; events for
// other windows are kept and handed back afterwards.
#include "platform/sdl/popup_menu.h"

#include <SDL2/SDL.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>
#include <epoxy/gl.h>
#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "platform/sdl/x11_window_state.h"

namespace {

constexpr int kWidth = 280;

std::string shortcutText(const std::string& key) {
  if (key.empty()) return {};
  if (key.size() > 1) return key;  // F1 ... F12
  return "Ctrl+" +
         std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(key[0]))));
}

struct Row {
  NSMenuItem* item;  // null for a title
  std::string title;
  int depth;
};

void collect(const NSMenu& menu, int depth, std::vector<Row>* rows) {
  for (const auto& item : menu.itemArray()) {
    if (item->submenu()) {
      // An empty menu has nothing to offer; the application menu's title is a placeholder
      // for a name its own items already carry.
      if (item->submenu()->numberOfItems() == 0) continue;
      if (item->title().find("%@") == std::string::npos)
        rows->push_back(Row{nullptr, item->title(), depth});
      collect(*item->submenu(), depth + 1, rows);
    } else {
      rows->push_back(Row{item.get(), item->title(), depth});
    }
  }
}

// The item whose one-letter key equivalent is `c`, or null.
NSMenuItem* itemForKey(const std::vector<Row>& rows, char c) {
  for (const Row& row : rows)
    if (row.item && row.item->action() && row.item->keyEquivalent().size() == 1 &&
        std::tolower(static_cast<unsigned char>(row.item->keyEquivalent()[0])) ==
            std::tolower(static_cast<unsigned char>(c)))
      return row.item;
  return nullptr;
}

}  // namespace

NSMenuItem* runPopupMenu(GlxConnection& glx, const NSMenu& menu, int x, int y) {
  std::vector<Row> rows;
  collect(menu, 0, &rows);
  if (rows.empty()) return nullptr;

  SDL_Window* window = SDL_CreateWindow("", x, y, kWidth, 40,
                                        SDL_WINDOW_BORDERLESS | SDL_WINDOW_POPUP_MENU |
                                            SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_SKIP_TASKBAR);
  if (window == nullptr) return nullptr;
  Window xid = x11WindowId(window);
  GLXContext context = glx.createContext(nullptr);
  if (xid == 0 || context == nullptr || !glx.makeCurrent(xid, context)) {
    glx.destroyContext(context);
    SDL_DestroyWindow(window);
    return nullptr;
  }
  SDL_RaiseWindow(window);
  // Window managers place new windows by their own rules; a menu belongs under the pointer.
  SDL_SetWindowPosition(window, x, y);

  ImGuiContext* previousImGui = ImGui::GetCurrentContext();
  ImGuiContext* imgui = ImGui::CreateContext();
  ImGui::SetCurrentContext(imgui);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
  ImGui::StyleColorsLight();
  ImGui_ImplSDL2_InitForOpenGL(window, nullptr);
  ImGui_ImplOpenGL3_Init("#version 330 core");

  Uint32 popupID = SDL_GetWindowID(window);
  std::vector<SDL_Event> others;
  NSMenuItem* picked = nullptr;
  bool open = true;
  bool sized = false;
  while (open) {
    SDL_Event event;
    bool got = SDL_WaitEventTimeout(&event, 16);
    while (got) {
      bool mine = true;
      switch (event.type) {
        case SDL_QUIT:
          others.push_back(event);
          open = false;
          break;
        case SDL_KEYDOWN:
          if (event.key.keysym.sym == SDLK_ESCAPE || event.key.keysym.sym == SDLK_F10) open = false;
          break;
        case SDL_TEXTINPUT:
          if (NSMenuItem* item = itemForKey(rows, event.text.text[0]);
              item && !event.text.text[1]) {
            picked = item;
            open = false;
          }
          break;
        case SDL_MOUSEBUTTONDOWN:
          mine = event.button.windowID == popupID;
          if (!mine) open = false;
          break;
        case SDL_MOUSEBUTTONUP:
          mine = event.button.windowID == popupID;
          break;
        case SDL_MOUSEMOTION:
          mine = event.motion.windowID == popupID;
          break;
        case SDL_MOUSEWHEEL:
          mine = event.wheel.windowID == popupID;
          break;
        case SDL_WINDOWEVENT:
          mine = event.window.windowID == popupID;
          if (mine && event.window.event == SDL_WINDOWEVENT_FOCUS_LOST && sized) open = false;
          break;
        default:
          break;
      }
      if (mine)
        ImGui_ImplSDL2_ProcessEvent(&event);
      else
        others.push_back(event);
      got = open && SDL_PollEvent(&event);
    }
    if (!open) break;

    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin(
        "menu", nullptr,
        ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
    for (const Row& row : rows) {
      ImGui::SetCursorPosX(ImGui::GetCursorPosX() + 12.0f * static_cast<float>(row.depth));
      if (row.item == nullptr) {
        ImGui::TextDisabled("%s", row.title.c_str());
      } else if (row.item->isSeparatorItem()) {
        ImGui::Separator();
      } else {
        ImGui::PushID(&row);
        std::string shortcut = shortcutText(row.item->keyEquivalent());
        if (ImGui::MenuItem(row.title.c_str(), shortcut.empty() ? nullptr : shortcut.c_str(), false,
                            row.item->action() != nullptr)) {
          picked = row.item;
          open = false;
        }
        ImGui::PopID();
      }
    }
    float height = ImGui::GetCursorPosY() + ImGui::GetStyle().WindowPadding.y;
    ImGui::End();
    ImGui::Render();
    int w = 0, h = 0;
    SDL_GetWindowSize(window, &w, &h);
    glViewport(0, 0, w, h);
    glClearColor(0.95f, 0.95f, 0.95f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glx.swap(xid);
    if (!sized) {
      // The list decides the height; a menu taller than the screen is cut, as lists are.
      int wanted = std::max(40, static_cast<int>(height));
      SDL_SetWindowSize(window, kWidth, wanted);
      sized = true;
    }
  }

  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplSDL2_Shutdown();
  ImGui::DestroyContext(imgui);
  ImGui::SetCurrentContext(previousImGui);
  glx.release();
  glx.destroyContext(context);
  SDL_DestroyWindow(window);
  for (SDL_Event& event : others) SDL_PushEvent(&event);
  return picked;
}
