// The built-in baseline rule packs, selected with the `baseline` key.
// Rule texts are data: ids, patterns and canaries are part of the program's contract.
#include "rules/builtin.hpp"

namespace murkwall::rules {

namespace {

constexpr std::string_view kText = R"json({
  "as-any": [
    {
      "id": "as-any-cast",
      "title": "`as any` cast",
      "severity": "high",
      "category": "convention",
      "pattern": "as any\\b",
      "description": "Escape-hatch cast that disables type safety.",
      "resolution": "Use a precise type or a discriminated narrowing.",
      "canary": "const x = foo as any;"
    }
  ],
  "env-safety": [
    {
      "id": "process-env-home-fallback",
      "title": "Fallback on process.env.HOME",
      "severity": "high",
      "category": "security",
      "pattern": "process\\.env\\.HOME\\s*(?:\\|\\||\\?\\?)\\s*(['\"])",
      "description": "Fallbacking when HOME is missing masks a broken environment and can redirect state into the wrong path.",
      "resolution": "Require HOME to be present and fail loudly if it is missing.",
      "canary": "const home = process.env.HOME || '/tmp';",
      "negativeCanary": [
        "const home = process.env.HOME;",
        "const home = env.HOME ?? '/tmp';",
        "const tmp = process.env.TMPDIR || '/tmp';"
      ]
    }
  ],
  "eval-ban": [
    {
      "id": "eval-dynamic-code",
      "title": "Dynamic code evaluation (eval / new Function)",
      "severity": "critical",
      "category": "security",
      "pattern": "\\beval\\(|\\bnew Function\\(",
      "excludeGlobs": [
        "**/tests/**",
        "**/scripts/**"
      ],
      "description": "Dynamic code evaluation creates XSS/injection surface.",
      "resolution": "Eliminate eval(); use static dispatch tables or data-driven config.",
      "canary": "eval(userCode);"
    }
  ],
  "kv-ban": [
    {
      "id": "kv-binding-usage",
      "title": "Cloudflare KV usage",
      "severity": "critical",
      "category": "boundary",
      "pattern": "\\bKVNamespace\\b|env\\.[A-Z_]*KV\\b|env\\.KV\\b|KV_NAMESPACE",
      "description": "KV is eventually-consistent; banned for stateful/read-after-write paths.",
      "resolution": "Use a Durable Object (strong consistency) or cache.default (read caching).",
      "canary": "const store: KVNamespace = env.KV_STORE;"
    }
  ],
  "live-secrets": [
    {
      "id": "live-secret-literal",
      "title": "Live secret literal in source",
      "severity": "critical",
      "category": "security",
      "pattern": "sk_live_[0-9a-zA-Z]{8,}|pk_live_[0-9a-zA-Z]{8,}|whsec_[0-9a-zA-Z]{8,}|AIza[0-9A-Za-z_-]{30,}",
      "description": "Stripe/webhook/Google API live credential hardcoded in source.",
      "resolution": "Move to a secret manager or environment variable; never commit live keys.",
      "canary": "const key = \"sk_live_aaaaaaaaaaaa\";"
    }
  ],
  "markers": [
    {
      "id": "todo-fixme-hack-marker",
      "title": "TODO / FIXME / HACK marker comment",
      "severity": "medium",
      "category": "convention",
      "flags": "i",
      "pattern": "^\\s*(?://|#|/\\*+|\\*)\\s*(?:TODO|FIXME|HACK)\\b|[;)}\\]]\\s*//\\s*(?:TODO|FIXME|HACK)\\b",
      "includeGlobs": [
        "**/*.c",
        "**/*.cc",
        "**/*.cpp",
        "**/*.cs",
        "**/*.go",
        "**/*.h",
        "**/*.hpp",
        "**/*.java",
        "**/*.js",
        "**/*.jsx",
        "**/*.kt",
        "**/*.mjs",
        "**/*.php",
        "**/*.py",
        "**/*.rb",
        "**/*.rs",
        "**/*.sh",
        "**/*.swift",
        "**/*.ts",
        "**/*.tsx"
      ],
      "excludeGlobs": [
        "**/*.json",
        "**/*.test.*",
        "**/*.spec.*",
        "**/fixtures/**",
        "**/tests/**"
      ],
      "description": "Marker comments like TODO/FIXME/HACK leave known debt in shipped source.",
      "resolution": "Do the work now or replace the marker with a concrete issue reference outside the source file.",
      "canary": "// TODO remove this marker",
      "negativeCanary": [
        "let lh = line_hash(\"  // TODO  \");",
        "const msg = \"# FIXME this is fixture text\";",
        "const block = \"/* HACK left in sample text */\";",
        "const ok = work(); // done"
      ]
    }
  ],
  "no-narration-comments": [
    {
      "id": "narrated-comment",
      "title": "Narrated / changelog-style comment",
      "severity": "medium",
      "category": "convention",
      "flags": "i",
      "pattern": "^\\s*(?://+|/\\*+|\\*)\\s*(?:(?:changed|removed)\\s+(?:from|in favor of|because|since)\\b|(?:before|previously|formerly|used\\s+to|was\\s+previously|no\\s+longer)\\b|now\\b.*\\b(?:instead\\s+of|replaces?|uses?|handles?|works?\\s+around)\\b|(?:this|it)\\s+(?:used\\s+to|previously)\\b|track\\s+(?:this|[a-z0-9_./#-]+)\\s+(?:later|issue)\\b|may\\s+be\\s+real\\s+later\\b|\\S+\\s+upstream\\s+noise\\b)",
      "description": "Narration/changelog comments that describe code history, removals, or reviewer-facing notes instead of explaining a non-obvious invariant or constraint.",
      "resolution": "Delete the narration. If context is still needed, keep a short comment about the non-obvious constraint or move history/cleanup notes to the commit message or issue.",
      "canary": "// changed from foo to bar",
      "negativeCanary": [
        "// removed duplicates before sending to the API",
        "// changed to avoid recomputation on every keystroke",
        "// removed trailing whitespace to satisfy the linter",
        "// workaround for upstream bug in libfoo v2, see issue #123",
        "// memoize because this is called in a hot loop",
        "// guards against a null race between init and teardown"
      ]
    }
  ],
  "no-stubs": [
    {
      "id": "no-stubs-placeholder",
      "title": "Stub / placeholder / not-implemented marker",
      "severity": "critical",
      "category": "convention",
      "flags": "i",
      "pattern": "(?:for now|in a real app|placeholder\\s+(?:for now|implementation|impl|until)\\b|TODO: ?implement|not implemented)",
      "description": "Stub or deferred-work marker — global rule forbids stubs/placeholders/workarounds.",
      "resolution": "Implement the real behavior now; remove the placeholder.",
      "canary": "// placeholder for now",
      "negativeCanary": [
        "placeholder={t('x')}",
        "placeholder:text-ink",
        "admin.incidents.titlePlaceholder",
        "const namePlaceholder = 1"
      ]
    }
  ],
  "pii-logs": [
    {
      "id": "pii-in-logs",
      "title": "PII field in console.log",
      "severity": "high",
      "category": "security",
      "pattern": "console\\.log\\([^)]*\\.(phone|email|password|token|secret)",
      "excludeGlobs": [
        "**/tests/**",
        "**/scripts/**"
      ],
      "description": "PII fields logged — may appear in log tails and error trackers.",
      "resolution": "Remove log or redact sensitive fields before logging.",
      "canary": "console.log(user.phone, user.email);"
    }
  ],
  "raw-hex": [
    {
      "id": "raw-hex-color",
      "title": "Hardcoded hex color",
      "severity": "high",
      "category": "convention",
      "pattern": "#[0-9a-fA-F]{3,8}\\b",
      "excludeGlobs": [
        "**/tokens.css",
        "**/tokens/**"
      ],
      "description": "Raw hex color in source instead of a design token.",
      "resolution": "Use a CSS custom property / design token.",
      "canary": "color: #ff0044;"
    },
    {
      "id": "raw-px-spacing",
      "title": "Magic px spacing instead of a design token",
      "severity": "high",
      "category": "convention",
      "pattern": "[:\\s'\"]\\d{2,}px\\b",
      "excludeGlobs": [
        "**/tokens.css",
        "**/tokens/**",
        "**/*.stories.*"
      ],
      "description": "Hardcoded multi-digit px value in a style declaration — bypasses the spacing scale (ANTI-MURK UX §15). Matches CSS (margin: 24px) and JS object/inline styles (style={{ padding: '24px' }}).",
      "resolution": "Use a spacing token / utility scale (var(--space-md), Tailwind p-4) instead of a raw px literal.",
      "canary": "style={{ padding: '24px' }}",
      "negativeCanary": [
        "border: 1px solid;",
        "padding: var(--space-4);",
        "gap: 8px;",
        "src=\"/icon-24px.svg\""
      ]
    },
    {
      "id": "raw-rgb-color",
      "title": "Hardcoded rgb()/hsl() color",
      "severity": "high",
      "category": "convention",
      "pattern": "\\b(?:rgba?|hsla?)\\((?![^)]*var\\()",
      "excludeGlobs": [
        "**/tokens.css",
        "**/tokens/**",
        "**/*.stories.*"
      ],
      "description": "Raw rgb()/hsl() color literal instead of a design token (ANTI-MURK UX §15).",
      "resolution": "Use a CSS custom property / token; a token may itself wrap rgb(var(--…)).",
      "canary": "color: rgb(255, 0, 0);",
      "negativeCanary": [
        "background: hsl(var(--hue), 50%, 50%);",
        "const c = var(--ink);"
      ]
    }
  ],
  "sql-safety": [
    {
      "id": "sql-for-update-aggregate",
      "title": "FOR UPDATE on aggregate query (SQL runtime error)",
      "severity": "critical",
      "category": "convention",
      "flags": "i",
      "pattern": "\\b(SUM|COUNT|AVG|MAX|MIN)\\s*\\([^)]*\\).*\\bFOR\\s+UPDATE\\b|\\bFOR\\s+UPDATE\\b.*\\b(SUM|COUNT|AVG|MAX|MIN)\\s*\\(",
      "description": "SQL FOR UPDATE with an aggregate function (SUM/COUNT/etc.) — Postgres (and SQL standard) rejects this at runtime: \"FOR UPDATE is not allowed with aggregate functions\".",
      "resolution": "Remove FOR UPDATE from aggregate queries. Only use FOR UPDATE on plain row-locking SELECTs: SELECT ... FROM t WHERE id = $1 FOR UPDATE.",
      "canary": "const q = `SELECT SUM(amount) FROM ledger WHERE user_id = $1 FOR UPDATE`;",
      "negativeCanary": [
        "const q = `SELECT id FROM users WHERE id = $1 FOR UPDATE`;",
        "const q = `SELECT SUM(amount) FROM ledger GROUP by user_id`;"
      ]
    }
  ],
  "test-integrity": [
    {
      "id": "disabled-focused-test",
      "title": "Disabled or focused test runner call",
      "severity": "high",
      "category": "test-integrity",
      "pattern": "(?:^|[^\\w$])(?:xit|fit)\\s*\\(|\\b(?:describe|it|test)\\s*\\.\\s*(?:skip|only)\\s*\\(",
      "includeGlobs": [
        "**/*.test.*",
        "**/*.spec.*",
        "**/__tests__/**",
        "**/test/**",
        "**/tests/**"
      ],
      "description": "Disabled or focused test calls remove coverage or narrow execution and should not ship.",
      "resolution": "Re-enable the test and remove focused execution before committing.",
      "canary": "describe.only('focus', () => {});",
      "negativeCanary": [
        "describe('coverage', () => {});",
        "const mode = 'only';",
        "runner.skip(task);"
      ]
    }
  ],
  "ts-suppress": [
    {
      "id": "ts-suppress-added",
      "title": "TypeScript suppression directive",
      "severity": "high",
      "category": "convention",
      "pattern": "(?:\\/\\/\\s*|\\/\\*\\s*)?@ts-(?:ignore|expect-error|nocheck)\\b",
      "description": "Suppressing the type checker instead of fixing the cause.",
      "resolution": "Fix the underlying type error; remove the suppression.",
      "canary": "// @ts-expect-error",
      "negativeCanary": [
        "/* eslint-disable quvo/no-raw-html-in-pages */"
      ]
    }
  ],
  "weak-hash": [
    {
      "id": "weak-hash-algorithm",
      "title": "Weak hash algorithm (MD5/SHA-1)",
      "severity": "high",
      "category": "security",
      "pattern": "createHash\\('md5'\\)|createHash\\('sha1'\\)|createHash\\(\"md5\"\\)|createHash\\(\"sha1\"\\)",
      "description": "MD5/SHA-1 are cryptographically broken — forbidden for integrity checks and unusable for passwords.",
      "resolution": "Use SHA-256+ for integrity; bcrypt/argon2/scrypt for passwords.",
      "canary": "createHash('md5').update(data).digest('hex')"
    }
  ]
}
)json";

}  // namespace

// The CRLF copy is built once, on the first call, and function-local static initialisation in C++
// is thread-safe. The returned view points into that static string, so it stays valid to program
// exit. For example, "{\n" becomes "{\r\n". The JSON values do not change, because the raw text
// holds line feeds only between tokens, never inside a string.
std::string_view builtin_baseline_text() {
  static const std::string crlf = detail::to_crlf(kText);
  return crlf;
}

// Returns the literal itself, with LF ends, at no cost: the view refers to static storage.
std::string_view detail::builtin_baseline_source() { return kText; }

}  // namespace murkwall::rules
