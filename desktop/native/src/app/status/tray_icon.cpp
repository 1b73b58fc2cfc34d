/*
 * Chooses one of the built-in PNG pictures for a status, decodes it to RGBA and keeps the tray's
 * picture in step with the shown status. status_tick_loop wakes at a fixed interval, copies the
 * shown status and asks StatusTick whether variant or frame differs from the last post. Only then
 * does it post a task to the main thread, where the picture is decoded and set if the tray exists.
 * Decoded pictures are not cached, so each change decodes anew.
 */
#include "app/status/tray_icon.hpp"

#include <cairo.h>

#include <array>
#include <cstring>
#include <span>
#include <variant>

#include "app/startup/process_exit.hpp"

namespace marvolin::desktop {

namespace {

#include "app/status/tray_icon_pictures.inc"  // generated

// Indexes into kTrayPictures, so the order here must match the generated table. Three receiving
// frames take 3 to 5, which puts warning at 6 and error at 7.
enum Picture : std::size_t {
    starting,
    unpaired,
    ready,
    receiving_0,
    warning = receiving_0 + 3,
    error,
};

struct PngReader {
    std::span<const unsigned char> data;
    std::size_t offset = 0;
};

// Cairo's read callback has to deliver exactly LENGTH bytes or fail. offset never passes the end
// of the data, so the subtraction cannot wrap, and a truncated picture ends in a read error.
cairo_status_t read_png(void* closure, unsigned char* out, unsigned int length) {
    auto* reader = static_cast<PngReader*>(closure);
    if (reader->data.size() - reader->offset < length) {
        return CAIRO_STATUS_READ_ERROR;
    }
    std::memcpy(out, reader->data.data() + reader->offset, length);
    reader->offset += length;
    return CAIRO_STATUS_SUCCESS;
}

// Cairo keeps premultiplied native-endian ARGB; the tray wants straight RGBA.
std::optional<platform::TrayImage> decode_png(std::span<const unsigned char> png) {
    PngReader reader{png};
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(read_png, &reader);
    std::optional<platform::TrayImage> image;
    // On failure cairo returns a surface in an error state, not null, so the status is what tells.
    // A PNG without an alpha channel decodes to another format and gives no image, which
    // tray_icon_image treats as fatal; the built-in pictures therefore need alpha.
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS &&
        cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32) {
        cairo_surface_flush(surface);
        const int width = cairo_image_surface_get_width(surface);
        const int height = cairo_image_surface_get_height(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        const unsigned char* pixels = cairo_image_surface_get_data(surface);
        platform::TrayImage out{
            static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), {}};
        out.rgba.reserve(static_cast<std::size_t>(width) * height * 4);
        for (int y = 0; y < height; ++y) {
            // Rows lie stride bytes apart, which may be more than width * 4, so each row start is
            // computed in bytes.
            const auto* row = reinterpret_cast<const std::uint32_t*>(pixels + y * stride);
            for (int x = 0; x < width; ++x) {
                const std::uint32_t p = row[x];
                const unsigned a = p >> 24;
                // Undoes the premultiplication, rounded to nearest: c = 64 at a = 128 gives (16320
                // + 64) / 128 = 128. A fully transparent pixel has no colour to recover and would
                // divide by zero, so it becomes 0.
                auto straight = [a](unsigned c) -> std::uint8_t {
                    return a == 0 ? 0 : static_cast<std::uint8_t>((c * 255 + a / 2) / a);
                };
                out.rgba.push_back(straight((p >> 16) & 0xff));
                out.rgba.push_back(straight((p >> 8) & 0xff));
                out.rgba.push_back(straight(p & 0xff));
                out.rgba.push_back(static_cast<std::uint8_t>(a));
            }
        }
        image = std::move(out);
    }
    // Frees the pixels too, so this has to follow the copy into image; an error surface is
    // released the same way.
    cairo_surface_destroy(surface);
    return image;
}

std::size_t picture_for(const DisplayStatus& status, unsigned frame) {
    return std::visit(
        [frame](const auto& s) -> std::size_t {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, DisplayStatus::Starting>) {
                return starting;
            } else if constexpr (std::is_same_v<S, DisplayStatus::Unpaired>) {
                return unpaired;
            } else if constexpr (std::is_same_v<S, DisplayStatus::Ready>) {
                return ready;
            } else if constexpr (std::is_same_v<S, DisplayStatus::Receiving>) {
                return receiving_0 + frame % 3;
            } else if constexpr (std::is_same_v<S, DisplayStatus::Warning>) {
                return warning;
            } else {
                // Takes whatever has no branch above: a new variant would show the error picture
                // until it gets its own.
                return error;
            }
        },
        status.state);
}

bool is_receiving(const DisplayStatus& status) {
    return std::holds_alternative<DisplayStatus::Receiving>(status.state);
}

// On the main thread: sets the picture while the tray exists.
void set_tray_status_icon(App& app, const DisplayStatus& status, unsigned frame) {
    app.tray.with([&](std::optional<platform::TrayHandles>& tray) {
        if (tray) {
            tray->icon->set_image(tray_icon_image(status, frame));
        }
    });
}

}  // namespace

platform::TrayImage tray_icon_image(const DisplayStatus& status, unsigned frame) {
    auto image = decode_png(kTrayPictures[picture_for(status, frame)]);
    if (!image) {
        fatal("embedded tray icon decodes");
    }
    return std::move(*image);
}

// Leaving "receiving" resets the frame, and the first receiving pass already moves on to 1. The
// passes ready, ready, receiving, receiving, receiving give 0, none, 1, 2, 0. Only the variant's
// index is compared, so a warning whose text alone changes posts nothing.
std::optional<unsigned> StatusTick::step(const DisplayStatus& status) {
    frame_ = is_receiving(status) ? (frame_ + 1) % 3 : 0;
    const std::pair<std::size_t, unsigned> pair{status.state.index(), frame_};
    if (last_posted_ == pair) {
        return std::nullopt;
    }
    last_posted_ = pair;
    return frame_;
}

boost::asio::awaitable<void> status_tick_loop(AppHandle app) {
    StatusTick tick;
    for (;;) {
        co_await app->services.platform.sleeper->sleep_for(kStatusTick);
        auto status = app->shown_status.with([](DisplayStatus& s) { return s; });
        if (auto frame = tick.step(status)) {
            // The task owns copies of status and frame, as the loop goes on before it runs, and
            // holds the app weakly so that a queued task does not keep it alive.
            app->services.platform.main_thread->post(
                [weak = app->weak_from_this(), status = std::move(status), f = *frame] {
                    if (auto locked = weak.lock()) {
                        set_tray_status_icon(*locked, status, f);
                    }
                });
        }
    }
}

}  // namespace marvolin::desktop
