// SPDX-License-Identifier: GPL-3.0-or-later
// Asks the Wayland compositor for an activation token (xdg-activation-v1), as a launcher does
// before it starts a program, and prints it. Exits with 0 once it has one.
//
// The protocol is small enough to describe here, which spares the build its XML and scanner.

#include <wayland-client.h>

#include <cstdio>
#include <cstring>

// Declared ahead of its definition because the argument types of get_activation_token point to it
// before it is defined.
extern const wl_interface token_interface;

static const wl_interface *get_token_types[] = {&token_interface};
static const wl_interface *activate_types[] = {nullptr, &wl_surface_interface};
// The order of these entries gives each request its opcode, so get_activation_token is 1, the
// number GetActivationToken sends.
static const wl_message activation_requests[] = {
    {"destroy", "", nullptr},
    {"get_activation_token", "n", get_token_types},
    {"activate", "so", activate_types},
};
static const wl_interface activation_interface = {
    "xdg_activation_v1", 1, 3, activation_requests, 0, nullptr,
};

// There are as many null types as the longest token message has arguments; set_serial takes two.
static const wl_interface *no_types[] = {nullptr, nullptr};
static const wl_message token_requests[] = {
    {"set_serial", "uo", no_types}, {"set_app_id", "s", no_types}, {"set_surface", "o", no_types},
    {"commit", "", no_types},       {"destroy", "", no_types},
};
static const wl_message token_events[] = {{"done", "s", no_types}};
const wl_interface token_interface = {
    "xdg_activation_token_v1", 1, 5, token_requests, 1, token_events,
};

// These are indexes into activation_requests and token_requests, and they must stay in step with
// those tables.
constexpr uint32_t GetActivationToken = 1;
constexpr uint32_t Commit = 3;

static void global_added(void *data, struct wl_registry *registry, uint32_t name, const char *interface,
                         uint32_t version)
{
    (void)version;
    auto **activation = static_cast<wl_proxy **>(data);
    // Only the first advertised xdg_activation_v1 is bound, at version 1, whatever version the
    // compositor offers.
    if (strcmp(interface, activation_interface.name) == 0 && !*activation)
        *activation = static_cast<wl_proxy *>(wl_registry_bind(registry, name, &activation_interface, 1));
}

static void global_removed(void *, struct wl_registry *, uint32_t) {}

static const struct wl_registry_listener registry_listener = {global_added, global_removed};

// The compositor sends the token once, in the done event; the flag ends the dispatch loop in main.
static void token_done(void *data, wl_proxy *, const char *token)
{
    std::printf("%s\n", token);
    *static_cast<bool *>(data) = true;
}

using TokenDone = void (*)(void *, wl_proxy *, const char *);
// There is one handler for each entry of token_events, in the same order.
static const TokenDone token_listener[] = {token_done};

int main()
{
    wl_display *display = wl_display_connect(nullptr);
    if (!display) {
        std::fprintf(stderr, "no Wayland display\n");
        return 1;
    }
    wl_proxy *activation = nullptr;
    wl_registry *registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, &activation);
    // One roundtrip lets the registry announce its globals, so a null pointer after it means the
    // compositor lacks the protocol.
    wl_display_roundtrip(display);
    if (!activation) {
        std::fprintf(stderr, "the compositor has no xdg_activation_v1\n");
        return 1;
    }
    wl_proxy *token = wl_proxy_marshal_constructor(activation, GetActivationToken, &token_interface, nullptr);
    bool done = false;
    wl_proxy_add_listener(token, reinterpret_cast<void (**)(void)>(const_cast<TokenDone *>(token_listener)),
                          &done);
    // The commit carries no serial, surface or app id, so the token is asked for without any of
    // them.
    wl_proxy_marshal(token, Commit);
    // The loop ends when done arrives or the connection fails, and the exit code then tells the
    // two cases apart.
    while (!done && wl_display_dispatch(display) != -1) {
    }
    wl_display_disconnect(display);
    return done ? 0 : 1;
}
