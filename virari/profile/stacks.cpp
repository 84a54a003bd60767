// Folded stacks ("outer;inner;leaf COUNT") and the flame graph drawn from the same stacks: one
// self-contained SVG, its frames' names, counts and shares in hover titles, and a few lines of
// script that zoom into a frame when it is clicked (the page reads fine without them).
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>

#include "virari/profile/writers.h"

namespace virari::profile {

namespace {

std::uint64_t event_cost(const Cost& c, Event event) {
    return event == Event::CYCLES ? c.cycles : c.instructions;
}

// Folded stacks separate frames with ';' and the count with the last space: names keep
// neither.
std::string stack_name(const Profile& p, const Frame& f) {
    std::string name = frame_name(p, f);
    for (char& c : name)
        if (c == ';' || c == ' ' || c == '\t' || c == '\n' || c == '\r') c = '_';
    return name;
}

std::string save(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary);
    file << text;
    return file.flush() ? "" : "cannot write " + path;
}

// The call tree with the frames of the same name under the same parent merged, as a flame
// graph draws it.
struct Node {
    std::string name;
    std::uint64_t self = 0;
    std::uint64_t total = 0;
    int depth = 0;
    std::map<std::string, std::size_t> children;  // by name, in the order drawn
};

std::vector<Node> merged_tree(const Profile& p, Event event) {
    std::vector<Node> nodes(1);
    nodes[0].name = "all";
    const std::vector<Cost> self = self_costs(p);
    std::vector<std::size_t> node_of(p.frames.size());
    for (std::size_t i = 0; i < p.frames.size(); ++i) {
        const Frame& f = p.frames[i];
        const std::size_t parent = f.parent == NO_FRAME ? 0 : node_of[f.parent];
        const std::string name = stack_name(p, f);
        auto found = nodes[parent].children.find(name);
        if (found == nodes[parent].children.end()) {
            Node n;
            n.name = name;
            n.depth = nodes[parent].depth + 1;
            nodes.push_back(std::move(n));
            found = nodes[parent].children.emplace(name, nodes.size() - 1).first;
        }
        node_of[i] = found->second;
        nodes[found->second].self += event_cost(self[i], event);
    }
    // Children come after their parents: totals add up from the last node back.
    for (std::size_t i = nodes.size(); i-- > 0;) {
        nodes[i].total += nodes[i].self;
        for (const auto& [name, child] : nodes[i].children) nodes[i].total += nodes[child].total;
    }
    return nodes;
}

std::string xml_escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c; break;
        }
    }
    return out;
}

constexpr double SVG_WIDTH = 1200.0;
constexpr double SVG_PAD = 10.0;
constexpr double SVG_ROW = 16.0;
constexpr double SVG_TOP = 34.0;  // the title's room
constexpr double LETTER_WIDTH = 7.0;

// The name as much as fits `width` pixels, ".." marking a cut; "" when not even three letters
// do.  The zoom script repeats this rule.
std::string fitted(const std::string& name, double width) {
    const std::size_t room = width > 6.0 ? std::size_t((width - 6.0) / LETTER_WIDTH) : 0;
    if (room < 3) return "";
    return name.size() <= room ? name : name.substr(0, room - 2) + "..";
}

// A warm colour chosen by the name, so the same function has the same colour everywhere.
std::string colour(const std::string& name) {
    std::uint32_t h = 2166136261u;
    for (unsigned char c : name) h = (h ^ c) * 16777619u;  // wraps: a hash
    char text[24];
    std::snprintf(text, sizeof text, "rgb(%u,%u,%u)", 205u + h % 50u, 80u + (h >> 8) % 150u,
                  40u + (h >> 16) % 50u);
    return text;
}

const char* const ZOOM_SCRIPT = R"(<script><![CDATA[
function fit(name, w) {
  var room = w > 6 ? Math.floor((w - 6) / 7) : 0;
  if (room < 3) return "";
  return name.length <= room ? name : name.substring(0, room - 2) + "..";
}
function zoom(g) {
  var zx = +g.getAttribute("data-x"), zw = +g.getAttribute("data-w"), zd = +g.getAttribute("data-d");
  var frames = document.querySelectorAll("g.frame");
  for (var i = 0; i < frames.length; i++) {
    var f = frames[i], x = +f.getAttribute("data-x"), w = +f.getAttribute("data-w");
    var d = +f.getAttribute("data-d"), inside = x >= zx - 1e-9 && x + w <= zx + zw + 1e-9;
    var below = d < zd && x <= zx + 1e-9 && x + w >= zx + zw - 1e-9;
    f.style.display = inside || below ? "" : "none";
    var nx = below ? 0 : (x - zx) / zw, nw = below ? 1 : w / zw;
    var r = f.querySelector("rect"), t = f.querySelector("text"), full = 1200 - 20;
    r.setAttribute("x", 10 + nx * full); r.setAttribute("width", nw * full);
    t.setAttribute("x", 13 + nx * full);
    t.textContent = fit(f.getAttribute("data-n"), nw * full);
  }
}
document.addEventListener("click", function (e) {
  var g = e.target.closest ? e.target.closest("g.frame") : null;
  if (g) zoom(g);
});
]]></script>
)";

}  // namespace

std::string folded_text(const Profile& p, Event event) {
    const std::vector<Cost> self = self_costs(p);
    std::vector<std::string> paths(p.frames.size());
    std::map<std::string, std::uint64_t> stacks;
    for (std::size_t i = 0; i < p.frames.size(); ++i) {
        const Frame& f = p.frames[i];
        const std::string name = stack_name(p, f);
        paths[i] = f.parent == NO_FRAME ? name : paths[f.parent] + ';' + name;
        const std::uint64_t cost = event_cost(self[i], event);
        if (cost != 0) stacks[paths[i]] += cost;
    }
    std::string out;
    for (const auto& [stack, cost] : stacks) out += stack + ' ' + std::to_string(cost) + '\n';
    return out;
}

std::string write_folded(const Profile& p, const std::string& path, Event event) {
    return save(path, folded_text(p, event));
}

std::string write_flame_graph(const Profile& p, const std::string& path, Event event) {
    const std::vector<Node> nodes = merged_tree(p, event);
    int depth = 0;
    for (const Node& n : nodes) depth = std::max(depth, n.depth);
    const double height = SVG_TOP + (depth + 1) * SVG_ROW + SVG_PAD;
    const double total = nodes[0].total ? double(nodes[0].total) : 1.0;
    const char* unit = event == Event::CYCLES ? "cycles" : "instructions";
    char text[512];
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    std::snprintf(text, sizeof text,
                  "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
                  "viewBox=\"0 0 %.0f %.0f\" font-family=\"monospace\" font-size=\"12\">\n",
                  SVG_WIDTH, height, SVG_WIDTH, height);
    out += text;
    out += ZOOM_SCRIPT;
    out += "<rect width=\"100%\" height=\"100%\" fill=\"#f8f8f0\"/>\n";
    std::snprintf(text, sizeof text,
                  "<text x=\"%.0f\" y=\"22\" text-anchor=\"middle\" font-size=\"15\">Flame graph: "
                  "%llu %s (click a frame to zoom, \"all\" to reset)</text>\n",
                  SVG_WIDTH / 2, static_cast<unsigned long long>(nodes[0].total), unit);
    out += text;
    // Depth first, each child placed after the siblings drawn before it.
    std::vector<double> start(nodes.size(), 0.0);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const Node& n = nodes[i];
        double x = start[i];
        for (const auto& [name, child] : n.children) {
            start[child] = x;
            x += double(nodes[child].total) / total;
        }
        const double fx = start[i], fw = double(n.total) / total;
        const double width = fw * (SVG_WIDTH - 2 * SVG_PAD);
        const double y = height - SVG_PAD - (n.depth + 1) * SVG_ROW;
        const std::string name = xml_escaped(n.name);
        std::snprintf(text, sizeof text,
                      "<g class=\"frame\" data-x=\"%.9f\" data-w=\"%.9f\" data-d=\"%d\" "
                      "data-count=\"%llu\" data-n=\"",
                      fx, fw, n.depth, static_cast<unsigned long long>(n.total));
        out += text + name + "\"><title>";
        std::snprintf(text, sizeof text, " (%llu %s, %.2f%%)</title>",
                      static_cast<unsigned long long>(n.total), unit, 100.0 * fw);
        out += name + text;
        std::snprintf(text, sizeof text,
                      "<rect x=\"%.2f\" y=\"%.1f\" width=\"%.2f\" height=\"%.1f\" fill=\"%s\" "
                      "rx=\"2\"/><text x=\"%.2f\" y=\"%.1f\">",
                      SVG_PAD + fx * (SVG_WIDTH - 2 * SVG_PAD), y, width, SVG_ROW - 1,
                      colour(n.name).c_str(), SVG_PAD + 3 + fx * (SVG_WIDTH - 2 * SVG_PAD),
                      y + SVG_ROW - 4);
        out += text;
        out += xml_escaped(fitted(n.name, width)) + "</text></g>\n";
    }
    out += "</svg>\n";
    return save(path, out);
}

}  // namespace virari::profile
