// Build-time tool: draws the eight 32x32 tray pictures (blue tile, white house, status badge)
// with cairo and writes them as PNG byte arrays into one C++ include file.
//
// usage: draw_tray_icons OUTPUT.inc
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

struct Rgb {
    double r, g, b;
};

constexpr Rgb hex(unsigned v) {
    return {((v >> 16) & 0xff) / 255.0, ((v >> 8) & 0xff) / 255.0, (v & 0xff) / 255.0};
}

constexpr Rgb kTile = hex(0x1657B4);
constexpr Rgb kOutline = hex(0x0D161E);
constexpr Rgb kGrey = hex(0x8C8C8C);
constexpr Rgb kGreen = hex(0x2DA74D);
constexpr Rgb kBlue = hex(0x236CC8);
constexpr Rgb kAmber = hex(0xD98E04);
constexpr Rgb kRed = hex(0xC83030);

enum class Symbol { dot, ring, check, arrow, exclamation };

struct Picture {
    const char* name;
    Rgb disc;
    Symbol symbol;
    double arrow_tip = 0;  // row of the arrow's tip
};

void set(cairo_t* cr, Rgb c) {
    cairo_set_source_rgb(cr, c.r, c.g, c.b);
}

void rounded_tile(cairo_t* cr) {
    const double r = 4;
    cairo_new_sub_path(cr);
    cairo_arc(cr, 32 - r, r, r, -M_PI / 2, 0);
    cairo_arc(cr, 32 - r, 32 - r, r, 0, M_PI / 2);
    cairo_arc(cr, r, 32 - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
    set(cr, kTile);
    cairo_fill(cr);
}

void house(cairo_t* cr) {
    cairo_set_source_rgb(cr, 1, 1, 1);
    // Roof: peak at the top centre, eaves across columns 4..27 at rows 11-12.
    cairo_move_to(cr, 16, 2);
    cairo_line_to(cr, 28, 11);
    cairo_line_to(cr, 28, 13);
    cairo_line_to(cr, 4, 13);
    cairo_line_to(cr, 4, 11);
    cairo_close_path(cr);
    cairo_fill(cr);
    // Walls: columns 7..24 down to row 27.
    cairo_rectangle(cr, 7, 12, 18, 16);
    cairo_fill(cr);
}

void symbol(cairo_t* cr, const Picture& p) {
    const double cx = 23.5;
    const double cy = 23.5;
    cairo_set_source_rgb(cr, 1, 1, 1);
    switch (p.symbol) {
        case Symbol::dot:
            cairo_arc(cr, cx, cy, 2, 0, 2 * M_PI);
            cairo_fill(cr);
            break;
        case Symbol::ring:
            cairo_set_line_width(cr, 1.3);
            cairo_arc(cr, cx, cy, 3.8, 0, 2 * M_PI);
            cairo_stroke(cr);
            break;
        case Symbol::check:
            cairo_set_line_width(cr, 2);
            cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
            cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
            cairo_move_to(cr, cx - 4, cy);
            cairo_line_to(cr, cx - 1.2, cy + 3);
            cairo_line_to(cr, cx + 4, cy - 3.5);
            cairo_stroke(cr);
            break;
        case Symbol::arrow: {
            const double tip = p.arrow_tip;
            cairo_move_to(cr, cx, tip);
            cairo_line_to(cr, cx + 4, tip + 4.5);
            cairo_line_to(cr, cx + 1.4, tip + 4.5);
            cairo_line_to(cr, cx + 1.4, tip + 9);
            cairo_line_to(cr, cx - 1.4, tip + 9);
            cairo_line_to(cr, cx - 1.4, tip + 4.5);
            cairo_line_to(cr, cx - 4, tip + 4.5);
            cairo_close_path(cr);
            cairo_fill(cr);
            break;
        }
        case Symbol::exclamation:
            cairo_rectangle(cr, cx - 1.2, cy - 5.5, 2.4, 7);
            cairo_fill(cr);
            cairo_arc(cr, cx, cy + 4, 1.3, 0, 2 * M_PI);
            cairo_fill(cr);
            break;
    }
}

void badge(cairo_t* cr, const Picture& p) {
    // Disc over columns and rows 15..31 with a one-pixel navy outline.
    cairo_arc(cr, 23.5, 23.5, 8.5, 0, 2 * M_PI);
    set(cr, kOutline);
    cairo_fill(cr);
    cairo_arc(cr, 23.5, 23.5, 7.5, 0, 2 * M_PI);
    set(cr, p.disc);
    cairo_fill(cr);
    symbol(cr, p);
}

cairo_status_t append(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<std::vector<unsigned char>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

std::vector<unsigned char> draw(const Picture& p) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32, 32);
    cairo_t* cr = cairo_create(surface);
    rounded_tile(cr);
    house(cr);
    badge(cr, p);
    cairo_destroy(cr);
    std::vector<unsigned char> png;
    cairo_surface_write_to_png_stream(surface, append, &png);
    cairo_surface_destroy(surface);
    return png;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: draw_tray_icons OUTPUT.inc\n");
        return 2;
    }
    // Order: starting, unpaired, ready, receiving 0..2, warning, error.
    const std::vector<Picture> pictures = {
        {"starting", kGrey, Symbol::dot},          {"unpaired", kGrey, Symbol::ring},
        {"ready", kGreen, Symbol::check},          {"receiving_0", kBlue, Symbol::arrow, 21},
        {"receiving_1", kBlue, Symbol::arrow, 19}, {"receiving_2", kBlue, Symbol::arrow, 18},
        {"warning", kAmber, Symbol::exclamation},  {"error", kRed, Symbol::exclamation},
    };
    std::ofstream out(argv[1], std::ios::binary);
    out << "// Generated by draw_tray_icons; do not edit.\n";
    for (const auto& p : pictures) {
        const auto png = draw(p);
        out << "inline constexpr unsigned char kTray_" << p.name << "[] = {";
        for (std::size_t i = 0; i < png.size(); ++i) {
            out << (i % 16 == 0 ? "\n    " : " ") << static_cast<unsigned>(png[i]) << ",";
        }
        out << "\n};\n";
    }
    out << "inline constexpr std::span<const unsigned char> kTrayPictures[] = {\n";
    for (const auto& p : pictures) {
        out << "    kTray_" << p.name << ",\n";
    }
    out << "};\n";
    return out ? 0 : 1;
}
