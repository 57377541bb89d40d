// The built-in UX sub-modules, switched on through the `ux` table.
// Rule texts are data: ids, patterns and canaries are part of the program's contract.
#include "rules/builtin.hpp"

namespace murkwall::rules {

namespace {

// Each key is a sub-module in ascending byte order (`a11y`, `advisory`, `cls`, `feedback`,
// `taste`), and its object must hold `defaultSeverity`, `astIds` and `regex`, though either list
// may be empty. When `collect_ux` switches a module on, each regex rule's `severity` is replaced
// by the derived one: `cls` set to `true` gives `img-missing-loading` `high`, not its own
// `medium`, and `"report"` gives `medium`. Each `astIds` entry gets that severity and makes the UX
// AST rule directory load, so `taste`, which has none, adds no directory. `flags` goes to
// `compile_rule_pattern`, and `ux-long-motion` matches `duration-700` but not `duration-200` or
// `duration-300`.
constexpr std::string_view kText = R"json({
  "a11y": {
    "defaultSeverity": "high",
    "astIds": [
      "ux-div-onclick",
      "ux-anchor-no-href",
      "ux-img-no-alt",
      "ux-button-no-type"
    ],
    "regex": [
      {
        "id": "ux-positive-tabindex",
        "title": "Positive tabIndex breaks natural tab order",
        "severity": "high",
        "category": "convention",
        "pattern": "tabIndex=\\{[1-9]",
        "description": "A positive tabIndex forces a manual tab order that fights the DOM order and traps keyboard users (ANTI-MURK UX §11).",
        "resolution": "Use tabIndex={0} (focusable, natural order) or tabIndex={-1} (programmatic focus only); fix DOM order instead.",
        "canary": "<div tabIndex={1}>",
        "negativeCanary": [
          "<div tabIndex={0}>",
          "<div tabIndex={-1}>"
        ]
      }
    ]
  },
  "advisory": {
    "defaultSeverity": "medium",
    "astIds": [
      "ux-modal-no-close"
    ],
    "regex": [
      {
        "id": "ux-list-index-key",
        "title": "Array index used as React key",
        "severity": "medium",
        "category": "convention",
        "pattern": "key=\\{\\s*(?:i|idx|index)\\s*\\}",
        "description": "Array index as a key breaks reconciliation on reorder/insert/delete — stale or wrong DOM state (ANTI-MURK UX §1/§13 adjacent).",
        "resolution": "Use a stable unique id from the item (key={item.id}).",
        "canary": "{items.map((x, i) => <li key={i}>{x}</li>)}",
        "negativeCanary": [
          "<li key={item.id}>",
          "<li key={`row-${item.id}`}>"
        ]
      },
      {
        "id": "ux-url-state-not-synced",
        "title": "View state in useState instead of the URL",
        "severity": "medium",
        "category": "convention",
        "pattern": "const \\[\\s*(?:activeTab|currentTab|tab|page|pageIndex|filters?|sort(?:By)?)\\b[^\\]]*\\]\\s*=\\s*useState",
        "description": "Tab/page/filter/sort kept in component state is lost on refresh and not deep-linkable — should sync to URL query params (ANTI-MURK UX §14).",
        "resolution": "Drive the view modifier from the URL (useSearchParams / router query): ?tab=billing&page=2.",
        "canary": "const [activeTab, setActiveTab] = useState('billing');",
        "negativeCanary": [
          "const [open, setOpen] = useState(false);",
          "const [isLoading, setLoading] = useState(true);"
        ]
      }
    ]
  },
  "cls": {
    "defaultSeverity": "high",
    "astIds": [
      "ux-img-no-dimensions",
      "ux-media-no-dimensions"
    ],
    "regex": [
      {
        "id": "img-missing-loading",
        "title": "<img> missing loading attribute",
        "severity": "medium",
        "category": "convention",
        "pattern": "<img\\b(?![^>]*\\bloading=)[^>]*>",
        "includeGlobs": [
          "**/*.astro",
          "**/*.html",
          "**/*.htm",
          "**/*.jsx",
          "**/*.tsx"
        ],
        "excludeGlobs": [
          "**/*.test.*",
          "**/*.spec.*",
          "**/fixtures/**",
          "**/tests/**"
        ],
        "description": "Images without an explicit loading attribute leave loading behavior implicit and often ship eagerly by accident.",
        "resolution": "Set loading=\"lazy\" for non-critical images or loading=\"eager\" for above-the-fold exceptions.",
        "canary": "<img src=\"/hero.png\" alt=\"hero\">",
        "negativeCanary": [
          "<img src=\"/hero.png\" alt=\"hero\" loading=\"lazy\">",
          "<img src=\"/hero.png\" alt=\"hero\" loading=\"eager\">"
        ]
      }
    ]
  },
  "feedback": {
    "defaultSeverity": "high",
    "astIds": [
      "ux-async-onclick-no-disable"
    ],
    "regex": []
  },
  "taste": {
    "defaultSeverity": "medium",
    "astIds": [],
    "regex": [
      {
        "id": "ux-emoji-in-ui",
        "title": "Emoji used as UI icon / bullet",
        "severity": "medium",
        "category": "convention",
        "flags": "u",
        "pattern": "[\\u{1F300}-\\u{1FAFF}]|[\\u{2600}-\\u{26FF}]|[\\u{2700}-\\u{27BF}]",
        "excludeGlobs": [
          "**/*.test.*",
          "**/*.spec.*",
          "**/*.md"
        ],
        "description": "Emoji as a section marker, bullet, or icon — generic AI-murk tell (ANTI-MURK UX §0).",
        "resolution": "Use a real icon component or text label; reserve emoji for user content.",
        "canary": "const label = \"🚀 Launch\";",
        "negativeCanary": [
          "const arrow = \"->\";",
          "const x = 1;"
        ]
      },
      {
        "id": "ux-trusted-by-cliche",
        "title": "\"Trusted by\" logo-strip cliché",
        "severity": "medium",
        "category": "convention",
        "flags": "i",
        "pattern": "Trusted by",
        "excludeGlobs": [
          "**/*.test.*",
          "**/*.spec.*"
        ],
        "description": "Generic \"Trusted by\" social-proof strip under the hero — AI landing-page cliché (ANTI-MURK UX §0).",
        "resolution": "Show concrete, specific proof (a real case study, metric, or quote) or drop it.",
        "canary": "<p>Trusted by 10,000 teams</p>",
        "negativeCanary": [
          "const trustedByPolicy = true;"
        ]
      },
      {
        "id": "ux-lorem-ipsum",
        "title": "Lorem ipsum placeholder copy",
        "severity": "medium",
        "category": "convention",
        "flags": "i",
        "pattern": "lorem ipsum",
        "description": "Generic Lorem ipsum in a functional draft — never tests real text wrapping (ANTI-MURK UX §6).",
        "resolution": "Use domain-specific, realistic placeholder copy.",
        "canary": "<p>Lorem ipsum dolor sit amet</p>"
      },
      {
        "id": "ux-robotic-microcopy",
        "title": "Robotic / generic microcopy",
        "severity": "medium",
        "category": "convention",
        "pattern": "\\b(?:Submit Data|Click [Hh]ere)\\b",
        "description": "Robotic placeholder microcopy instead of human, contextual labels (ANTI-MURK UX §6).",
        "resolution": "Write what the action does: \"Save changes\", \"Send invite\" — not \"Submit Data\".",
        "canary": "<button>Submit Data</button>",
        "negativeCanary": [
          "submitData();",
          "const clickHandler = 1;"
        ]
      },
      {
        "id": "ux-heavy-drop-shadow",
        "title": "Heavy floating drop-shadow card",
        "severity": "medium",
        "category": "convention",
        "pattern": "\\bshadow-2xl\\b",
        "description": "Floating card with a heavy drop shadow — generic AI-murk aesthetic (ANTI-MURK UX §0).",
        "resolution": "Use a subtle elevation token or a hairline border for separation.",
        "canary": "<div className=\"card shadow-2xl\">",
        "negativeCanary": [
          "<div className=\"shadow-sm\">"
        ]
      },
      {
        "id": "ux-linear-easing",
        "title": "Linear easing on UI motion",
        "severity": "medium",
        "category": "convention",
        "pattern": "\\bease-linear\\b|timing-function:\\s*linear\\b|easing:\\s*['\"]linear['\"]",
        "description": "Linear easing reads as robotic — UI motion should use spring/bezier curves (ANTI-MURK UX §26).",
        "resolution": "Use ease-out / a custom cubic-bezier / spring physics; keep motion 200–300ms.",
        "canary": "<div className=\"transition ease-linear\">",
        "negativeCanary": [
          "className=\"transition ease-in-out\"",
          "transition-timing-function: cubic-bezier(0.4, 0, 0.2, 1)"
        ]
      },
      {
        "id": "ux-long-motion",
        "title": "UI motion longer than ~300ms",
        "severity": "medium",
        "category": "convention",
        "pattern": "\\bduration-(?:[5-9]\\d{2}|1000)\\b",
        "description": "Transition/animation longer than ~300ms feels sluggish — UI motion should be 200–300ms (ANTI-MURK UX §26).",
        "resolution": "Use duration-150…duration-300; reserve long durations for decorative, non-blocking motion.",
        "canary": "<div className=\"transition duration-700\">",
        "negativeCanary": [
          "<div className=\"transition duration-200\">",
          "duration-300"
        ]
      }
    ]
  }
}
)json";

}  // namespace

// Same scheme as the stack text: the CRLF copy is built on the first call and kept in a
// function-local static, so the returned view stays valid until exit and every call sees the same
// bytes.
std::string_view builtin_ux_text() {
  // `to_crlf` reserves about one extra byte per 16 input bytes and inserts `\r` before each `\n`,
  // so the line `"regex": []\n` ends in `\r\n`.
  static const std::string crlf = detail::to_crlf(kText);
  return crlf;
}

// The LF text as written, returned as a view of the literal without a copy.
std::string_view detail::builtin_ux_source() { return kText; }

}  // namespace murkwall::rules
