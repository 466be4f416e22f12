#include "auth/callback_pages.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "config/build_settings.h"

namespace lumora::auth {

namespace {

// The deployment's logos are not part of the source tree; a transparent pixel stands in for each, with the
// institution's name as its alternative text.
constexpr std::string_view placeholder_logo =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAQAAAC1HAwCAAAAC0lEQVR42mNkYAAAAAYAAjCB0C8AAAAASUVORK5CYII=";
constexpr std::array<std::string_view, 3> logo_names{"Universidad Lumora", "Colegio Lumora",
                                                     "Instituto Tecnológico Lumora"};

std::string logo_row() {
    std::string row = "<div class=\"logos\">";
    for (std::string_view name : logo_names) {
        row += fmt::format("<img src=\"data:image/png;base64,{}\" alt=\"{}\">", placeholder_logo, name);
    }
    return row + "</div>";
}

constexpr std::string_view result_style = R"(
*{margin:0;padding:0;box-sizing:border-box}
body{min-height:100vh;display:flex;align-items:center;justify-content:center;font-family:system-ui,-apple-system,"Segoe UI",sans-serif;background:linear-gradient(135deg,@FROM@ 0%,@TO@ 100%)}
.card{background:#fff;border-radius:12px;box-shadow:0 20px 60px rgba(0, 0, 0, 0.3);padding:32px;width:100%;max-width:450px;text-align:center;animation:fadeIn .5s ease-out}
@keyframes fadeIn{from{opacity:0;transform:translateY(20px)}to{opacity:1;transform:translateY(0)}}
.logos{display:flex;justify-content:center;gap:16px;margin-bottom:20px}
.logos img{height:32px;width:auto}
.icon{width:56px;height:56px;border-radius:50%;background:@ICON_BG@;display:flex;align-items:center;justify-content:center;margin:0 auto 16px}
h1{font-size:24px;font-weight:600;line-height:1.3;margin-bottom:12px;color:#0f172a}
p{font-size:15px;line-height:1.5;margin-bottom:8px;color:#64748b}
.brand{color:#0284c7;font-weight:600}
.details{background:#fef2f2;border:1px solid #fecaca;border-radius:8px;padding:12px;margin:16px 0;text-align:left;font-size:13px;color:#991b1b}
.details code{font-family:monospace;font-weight:600;color:#dc2626}
.footer{font-size:13px;color:#94a3b8;margin-top:24px;border-top:1px solid #e2e8f0;padding-top:20px}
)";

std::string result_page(std::string_view title, std::string_view from, std::string_view to, std::string_view icon_bg,
                        std::string_view icon_svg, std::string_view body) {
    std::string style(result_style);
    for (auto [token, value] : {std::pair{std::string_view("@FROM@"), from}, std::pair{std::string_view("@TO@"), to},
                                std::pair{std::string_view("@ICON_BG@"), icon_bg}}) {
        style.replace(style.find(token), token.size(), value);
    }
    return fmt::format(
        "<!DOCTYPE html><html lang=\"es\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\"><title>{}</title><style>{}</style>"
        "</head><body><div class=\"card\">{}<div class=\"icon\">{}</div>{}<div class=\"footer\">{}</div></div>"
        "</body></html>",
        title, style, logo_row(), icon_svg, body, config::build::organisation_group_name);
}

std::string small_page(std::string_view title, std::string_view heading_style, std::string_view body) {
    return fmt::format(
        "<!DOCTYPE html><html lang=\"es\"><head><meta charset=\"utf-8\"><title>{}</title><style>"
        "body{{font-family:system-ui,sans-serif;padding:40px;text-align:center}}{}</style></head>"
        "<body>{}</body></html>",
        title, heading_style, body);
}

}  // namespace

std::string escape_html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#x27;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string success_page() {
    return result_page(
        "Autenticación Exitosa - Lumora", "#0c4a6e", "#075985", "#dcfce7",
        "<svg width=\"28\" height=\"28\" fill=\"none\" viewBox=\"0 0 24 24\" stroke=\"#16a34a\" stroke-width=\"3\">"
        "<path stroke-linecap=\"round\" stroke-linejoin=\"round\" d=\"M5 13l4 4L19 7\"/></svg>",
        "<h1>¡Autenticación exitosa!</h1>"
        "<p>Has iniciado sesión correctamente con tu cuenta institucional.</p>"
        "<p>Puedes cerrar esta ventana y volver a <span class=\"brand\">Lumora Desktop</span>.</p>");
}

std::string error_page(std::string_view error_code, std::string_view description) {
    return result_page(
        "Error de Autenticación - Lumora", "#7f1d1d", "#991b1b", "#fee2e2",
        "<svg width=\"28\" height=\"28\" fill=\"none\" viewBox=\"0 0 24 24\" stroke=\"#dc2626\" stroke-width=\"2\">"
        "<path stroke-linecap=\"round\" stroke-linejoin=\"round\" d=\"M6 18L18 6M6 6l12 12\"/></svg>",
        fmt::format("<h1>Error de autenticación</h1>"
                    "<p>No se pudo completar el inicio de sesión con tu cuenta institucional.</p>"
                    "<div class=\"details\"><div>Código de error: <code>{}</code></div>"
                    "<div>Descripción: {}</div></div>"
                    "<p>Puedes cerrar esta ventana e intentar nuevamente desde "
                    "<span class=\"brand\">Lumora Desktop</span>.</p>",
                    escape_html(error_code), escape_html(description)));
}

std::string unexpected_callback_page() {
    return small_page("Callback Inesperado", "h1{color:#f57c00}p{color:#666}",
                      "<h1>Callback inesperado</h1><p>No se recibió código de autorización.</p>"
                      "<p>Por favor, intenta iniciar sesión nuevamente.</p>");
}

std::string missing_parameters_page() {
    return small_page("Error", "", "<h1>Error</h1><p>No se recibieron parámetros de autenticación.</p>");
}

}  // namespace lumora::auth
