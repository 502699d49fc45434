/*
 * Builds the splash page as one string and the small scripts that change it while it is displayed.
 * _updater_html joins fixed markup with three variable parts, the logo, the status line and the
 * flavour list, each escaped for the place it lands in: html_escape for markup, js_string for
 * script. Afterwards progress_script and status_script act on the page through the functions it
 * defines, so those names must stay the same on both sides.
 */
#include "lumetra/update/splash_page.hpp"

#include "util/json_text.hpp"

namespace lumetra::update {

namespace {

// JSON string text is valid JavaScript; the escaped form also keeps "</script>" out of a page.
std::string js_string(const std::string& text) {
  std::string out;
  util::append_quoted(out, text);
  std::string safe;
  for (char c : out) {
    if (c == '<') safe += "\\u003c";
    else if (c == '>') safe += "\\u003e";
    else if (c == '&') safe += "\\u0026";
    else safe += c;
  }
  return safe;
}

// Works in one pass, so the ampersands it adds are not escaped again. Both kinds of quote are
// covered, which makes the result usable inside a quoted attribute as well as in text.
std::string html_escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// The count is repeated in the loop of _updater_html, so change both together. With fewer lines
// than the count the remaining pointers would be null, and js_string cannot build a string from
// null.
const char* kFlavour[19] = {
    "Blowing on the cartridge...",
    "Downloading more RAM (just kidding).",
    "Feeding the hamsters that run the servers.",
    "Rewinding the VHS tapes...",
    "Untangling the controller cables.",
    "Polishing the pixels one by one.",
    "Adjusting the tracking on the CRT.",
    "Collecting the last few coins...",
    "Saving at the nearest save point.",
    "Waiting for the fade to black...",
    "Inserting disc 2 of 2.",
    "Teaching the sprites new tricks.",
    "Checking under the couch for the memory card.",
    "Reticulating 16-bit splines.",
    "Turning it off and on again.",
    "Defragmenting the high scores...",
    "Warming up the cathode rays.",
    "Practising the Konami code.",
    "Pressing Start to continue...",
};

}  // namespace

std::string _updater_html(const std::string& version, const std::string& status,
                          const std::string& logo_data_url) {
  const std::string line = status.empty() ? "Downloading v" + version + "\u2026" : status;
  std::string flavour = "[";
  // The comma goes in front of every element but the first, which leaves none trailing.
  for (int i = 0; i < 19; ++i) flavour += (i ? "," : "") + js_string(kFlavour[i]);
  flavour += "]";
  std::string logo;
  // Text that is not an image data URL is treated like an empty one: the page simply has no logo
  // block.
  if (!logo_data_url.empty() && logo_data_url.starts_with("data:image/")) {
    const std::string url = html_escape(logo_data_url);
    // The same URL serves as picture and as mask, so the moving sheen shows only where the logo
    // itself is opaque.
    logo = "<div class=\"logo\"><img src=\"" + url + "\" alt=\"\"><div class=\"sheen\" style=\""
           "-webkit-mask-image:url(" + url + ");mask-image:url(" + url + ")\"></div></div>";
  }
  // The raw literal ends at the first closing parenthesis followed by a double quote, so page text
  // must not contain that pair. In the script, setProgress keeps at least 4 percent of width, so 0
  // still shows a sliver, and setIndeterminate switches off only for exactly false. The flavour
  // lines start at the clock's second modulo their number, and each text is swapped 450 ms after
  // its fade-out begins.
  return R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Updating Lumetra</title>
<style>
html,body{margin:0;height:100%;overflow:hidden;user-select:none;-webkit-user-select:none}
body{background:#0b0f18;background-image:radial-gradient(ellipse 120% 120% at 50% 0%,#141c30 0%,#0b0f18 70%);
color:#e9eefb;font-family:"Segoe UI",system-ui,sans-serif;display:flex;flex-direction:column;
align-items:center;justify-content:center}
.logo{position:relative;width:104px;height:104px;filter:drop-shadow(0 6px 22px rgba(0,150,255,.25))}
.logo img{width:104px;height:104px;object-fit:contain;display:block}
.sheen{position:absolute;inset:0;background:linear-gradient(105deg,transparent 38%,rgba(255,255,255,.9) 50%,transparent 62%);
background-size:250% 100%;-webkit-mask-size:contain;mask-size:contain;-webkit-mask-repeat:no-repeat;mask-repeat:no-repeat;
-webkit-mask-position:center;mask-position:center;animation:sheen 1.5s cubic-bezier(0.5,0,0.5,1) infinite}
@keyframes sheen{from{background-position:190% 0}to{background-position:-90% 0}}
.title{margin-top:22px;font-size:16px;font-weight:800;letter-spacing:.3px}
#status{margin-top:5px;font-size:12px;color:#8ea0c4}
.bar{margin-top:20px;width:220px;height:6px;border-radius:6px;background:#1a2338;overflow:hidden;position:relative}
#fill{height:100%;width:0;border-radius:6px;background:linear-gradient(90deg,#00b3ff,#00ffe1);transition:width .25s ease}
.bar.indeterminate #fill{width:38%!important;transition:none;animation:slide 1.05s cubic-bezier(0.5,0,0.5,1) infinite}
@keyframes slide{from{margin-left:-40%}to{margin-left:102%}}
#flavour{margin-top:16px;height:14px;line-height:14px;font-size:11px;font-style:italic;color:#6f83a8;opacity:0;transition:opacity .5s}
#flavour.shown{opacity:.9}
</style></head><body>
)" + logo + R"(
<div class="title">Updating Lumetra</div>
<div id="status">)" + html_escape(line) + R"(</div>
<div class="bar" id="bar"><div id="fill"></div></div>
<div id="flavour"></div>
<script>
var bar=document.getElementById('bar'),fill=document.getElementById('fill');
function setIndeterminate(on){if(on===false)bar.classList.remove('indeterminate');else bar.classList.add('indeterminate');}
function setProgress(p){bar.classList.remove('indeterminate');fill.style.width=Math.max(4,p)+'%';}
function setStatus(t){document.getElementById('status').textContent=t;}
(function(){var lines=)" + flavour + R"(,i=Math.floor(Date.now()/1000)%lines.length,el=document.getElementById('flavour');
function next(){el.classList.remove('shown');setTimeout(function(){el.textContent=lines[i];i=(i+1)%lines.length;el.classList.add('shown');},450);}
next();setInterval(next,3200);})();
</script></body></html>)";
}

// typeof on an undeclared name gives 'undefined' instead of throwing, so a call made before the
// page has loaded is dropped quietly. The percentage is passed on unclamped.
std::string progress_script(int percent) {
  return "if (typeof setProgress === 'function') setProgress(" + std::to_string(percent) + ");";
}

// The text needs only js_string, not html_escape, because setStatus assigns it to textContent,
// where markup is not parsed. The bar then slides until the next setProgress call removes the
// indeterminate class.
std::string status_script(const std::string& text) {
  return "if (typeof setStatus === 'function') setStatus(" + js_string(text) +
         "); if (typeof setIndeterminate === 'function') setIndeterminate(true);";
}

}  // namespace lumetra::update
