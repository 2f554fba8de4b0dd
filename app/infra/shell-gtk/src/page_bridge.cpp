/*
 * Holds the script that gives a page its calls and listeners, and builds the small scripts that
 * answer it. A call gets an id in the page and waits in `pending`; the shell later runs a settle
 * script with that id, which finds the promise and finishes it. Events travel in batches through a
 * deliver script, and a waiting batch can first be thinned of outdated meter updates.
 */
#include "page_bridge.hpp"

#include <algorithm>

namespace korvanel::shell_gtk {
namespace {

constexpr std::string_view kMeterUpdate = "audio:meter-update";

// A promise is settled at most once: settle removes the id first and ignores ids it does not know,
// so a late failure of the POST cannot overturn an answer. A successful POST settles nothing, as
// it only shows that the call arrived. deliver walks a copy of the callbacks, so one may stop
// listening while it runs, and an exception in one does not keep the others from being called.
constexpr std::string_view kBridgeScript = R"js((() => {
  if (window.korvanel) return;
  const handler = window.webkit.messageHandlers.korvanel;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  const invoke = (name, args) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    try {
      if (args instanceof Uint8Array) {
        // Raw bytes go as a request body: a message would copy them element by element.
        fetch("korvanel://localhost/__korvanel/call/" + id + "/" + encodeURIComponent(String(name)),
              { method: "POST", body: args })
          .then((response) => { if (!response.ok) settle(id, false, "the call could not be delivered"); },
                (error) => settle(id, false, String(error)));
      } else {
        handler.postMessage({ id, name: String(name), args: JSON.stringify(args === undefined ? {} : args) });
      }
    } catch (error) {
      pending.delete(id);
      reject(String(error));
    }
  });
  const listen = (name, callback) => {
    let callbacks = listeners.get(name);
    if (!callbacks) listeners.set(name, callbacks = new Set());
    callbacks.add(callback);
    return () => { callbacks.delete(callback); };
  };
  const settle = (id, resolved, value) => {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    (resolved ? call.resolve : call.reject)(value);
  };
  const settleBytes = (id, url) => {
    fetch(url).then((response) => response.arrayBuffer())
      .then((buffer) => settle(id, true, buffer), (error) => settle(id, false, String(error)));
  };
  const deliver = (events) => {
    for (const [event, payload] of events) {
      const callbacks = listeners.get(event);
      if (!callbacks) continue;
      for (const callback of [...callbacks]) {
        try { callback({ event, payload }); } catch (error) { console.error(error); }
      }
    }
  };
  Object.defineProperty(window, "korvanel", { value: Object.freeze({ invoke, listen }) });
  Object.defineProperty(window, "__korvanelShell", { value: Object.freeze({ settle, settleBytes, deliver }) });
})();
)js";

// A JSON string of `text`, which is also a JavaScript string literal.
std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default:
            // The cast matters where char is signed: bytes of 0x80 and up would be negative, pass
            // this test and be escaped one by one, breaking UTF-8 text. With it they are copied
            // unchanged, and only control characters are escaped, so 0x1f becomes a backslash
            // followed by u001f.
            if (static_cast<unsigned char>(c) < 0x20) {
                static constexpr char kHex[] = "0123456789abcdef";
                out += "\\u00";
                out += kHex[(c >> 4) & 0xf];
                out += kHex[c & 0xf];
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

// A JSON text placed as a value; an empty one (no answer value) as null.
std::string_view value_or_null(std::string_view json_value) { return json_value.empty() ? "null" : json_value; }

} // namespace

std::string_view bridge_script() { return kBridgeScript; }

// The JSON goes in unquoted, so it must be a complete JSON text. Call 7 resolved with an empty
// value gives "window.__korvanelShell.settle(7,true,null);".
std::string answer_script(std::uint64_t call_id, bool resolved, std::string_view json_value) {
    std::string script = "window.__korvanelShell.settle(" + std::to_string(call_id) + (resolved ? ",true," : ",false,");
    script += value_or_null(json_value);
    script += ");";
    return script;
}

std::string bytes_answer_script(std::uint64_t call_id, std::string_view url) {
    return "window.__korvanelShell.settleBytes(" + std::to_string(call_id) + "," + quoted(url) + ");";
}

// Each event becomes a [name, payload] pair, the shape deliver destructures. Events a with payload
// 1 and b with none give deliver([["a",1],["b",null]]); no events give an empty array, which is
// harmless.
std::string events_script(const std::vector<shell::Event>& events) {
    std::string script = "window.__korvanelShell.deliver([";
    bool first = true;
    for (const shell::Event& event : events) {
        if (!first) script += ',';
        first = false;
        script += '[';
        script += quoted(event.name);
        script += ',';
        script += value_or_null(event.payload);
        script += ']';
    }
    script += "]);";
    return script;
}

void coalesce_meter_updates(std::vector<shell::Event>& events) {
    // Searching from the back finds the newest update first.
    const auto newest = std::find_if(events.rbegin(), events.rend(),
                                     [](const shell::Event& event) { return event.name == kMeterUpdate; });
    if (newest == events.rend()) return;
    const shell::Event* kept = &*newest;
    // The address picks out the one to keep among events of the same name. It stays valid because
    // each event is tested at its original place before later ones shift down: [meter, x, meter,
    // y] becomes [x, meter, y].
    std::erase_if(events, [kept](const shell::Event& event) { return event.name == kMeterUpdate && &event != kept; });
}

} // namespace korvanel::shell_gtk
