// SPDX-License-Identifier: GPL-3.0-or-later
// A pointer device for a headless wlroots compositor, which has none: a virtual pointer
// (wlr-virtual-pointer-unstable-v1) on the compositor's seat, moved and clicked by commands on
// standard input, until it closes. Its input takes the way a mouse's does, so the compositor's
// own moves of windows follow it too (the pointer commands of sway's IPC only warp the cursor).
// Prints "ready" once the device exists.
//
// The protocol is small enough to describe here, which spares the build its XML and scanner.

#include <wayland-client.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

extern const wl_interface virtual_pointer_interface;

static const struct wl_interface *create_types[] = {&wl_seat_interface, &virtual_pointer_interface};

static const struct wl_message manager_requests[] = {
    {"create_virtual_pointer", "?on", create_types},
    {"destroy", "", nullptr},
};

static const struct wl_interface manager_interface = {
    "zwlr_virtual_pointer_manager_v1", 1, 2, manager_requests, 0, nullptr,
};

static const struct wl_interface *no_types[] = {nullptr, nullptr, nullptr, nullptr, nullptr};

static const struct wl_message pointer_requests[] = {
    {"motion", "uff", no_types},   {"motion_absolute", "uuuuu", no_types},
    {"button", "uuu", no_types},   {"axis", "uuf", no_types},
    {"frame", "", no_types},       {"axis_source", "u", no_types},
    {"axis_stop", "uu", no_types}, {"axis_discrete", "uufi", no_types},
    {"destroy", "", no_types},
};

extern const wl_interface virtual_pointer_interface;
const wl_interface virtual_pointer_interface = {
    "zwlr_virtual_pointer_v1", 1, 9, pointer_requests, 0, nullptr,
};

struct globals
{
    struct wl_seat *seat;
    struct wl_proxy *manager;
};

static void global_added(void *data, struct wl_registry *registry, uint32_t name, const char *interface,
                         uint32_t version)
{
    (void)version;
    auto *globals = static_cast<struct globals *>(data);
    if (strcmp(interface, "wl_seat") == 0 && !globals->seat)
        globals->seat = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (strcmp(interface, manager_interface.name) == 0)
        globals->manager = static_cast<wl_proxy *>(wl_registry_bind(registry, name, &manager_interface, 1));
}

static void global_removed(void *data, struct wl_registry *registry, uint32_t name)
{
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = {global_added, global_removed};

int main(void)
{
    struct wl_display *display = wl_display_connect(nullptr);
    if (!display) {
        fprintf(stderr, "wayland_pointer: no Wayland display\n");
        return 1;
    }
    globals globals = {nullptr, nullptr};
    struct wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, &globals);
    wl_display_roundtrip(display);
    if (!globals.seat || !globals.manager) {
        fprintf(stderr, "wayland_pointer: the compositor offers no seat or no virtual pointers\n");
        return 1;
    }
    struct wl_proxy *pointer =
        wl_proxy_marshal_constructor(globals.manager, 0, &virtual_pointer_interface, globals.seat, nullptr);
    wl_display_roundtrip(display);
    printf("ready\n");
    fflush(stdout);

    // Commands, one a line: "move X Y" (layout coordinates within a layout of W x H given as
    // "move X Y W H"), "press", "release". Each is answered with "ok" once the compositor has
    // taken it, or "error".
    char line[128];
    uint32_t time = 0;
    while (fgets(line, sizeof line, stdin)) {
        unsigned x = 0, y = 0, width = 0, height = 0;
        constexpr uint32_t LeftButton = 0x110;
        bool known = true;
        time += 10;
        if (sscanf(line, "move %u %u %u %u", &x, &y, &width, &height) == 4 && width > 0 && height > 0)
            wl_proxy_marshal(pointer, 1, time, x, y, width, height);
        else if (strncmp(line, "press", 5) == 0)
            wl_proxy_marshal(pointer, 2, time, LeftButton, 1u);
        else if (strncmp(line, "release", 7) == 0)
            wl_proxy_marshal(pointer, 2, time, LeftButton, 0u);
        else
            known = false;
        if (known)
            wl_proxy_marshal(pointer, 4);
        const bool taken = wl_display_roundtrip(display) >= 0;
        printf(known && taken ? "ok\n" : "error\n");
        fflush(stdout);
        if (!taken)
            break;
    }
    wl_proxy_marshal(pointer, 8);
    wl_proxy_destroy(pointer);
    wl_display_roundtrip(display);
    wl_display_disconnect(display);
    return 0;
}
