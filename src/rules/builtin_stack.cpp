// The built-in stack rule packs, selected with the `stack` key.
// Rule texts are data: ids, patterns and canaries are part of the program's contract.
#include "rules/builtin.hpp"

namespace murkwall::rules {

namespace {

// Raw literal with the `json` delimiter, so the JSON's quotes and backslashes need no C++
// escaping, and backslashes are doubled only for JSON: `\\{\\s*\\.\\.\\.env` reaches the regex as
// `\{\s*\.\.\.env`. Top-level keys are pack names in ascending byte order (`cloudflare` before
// `debug`), and each rule needs `id`, `severity`, `pattern` and `resolution`. The canary `const e
// = {...env, strict: true};` matches the first rule with `{`, then `...env`, then `,`. In the
// second rule, `(?<!\?)` rejects `?.waitUntil`, and the lookahead rejects a following `(`, `.`,
// `?`, `[`, `===`, `!==` or `)`, so `cfCtx.waitUntil;` still matches.
constexpr std::string_view kText = R"json({
  "cloudflare": [
    {
      "id": "cf-env-spread-secrets",
      "title": "CF env object spread (drops secret bindings)",
      "severity": "critical",
      "category": "security",
      "pattern": "\\{\\s*\\.\\.\\.env[,}\\s]",
      "description": "Spreading CF Workers env ({...env}) does NOT copy secret bindings — downstream receives undefined for secrets despite Object.keys showing them.",
      "resolution": "Copy required fields explicitly: { DATABASE_URL: env.DATABASE_URL, ... }. Never spread CF env.",
      "canary": "const e = {...env, strict: true};"
    },
    {
      "id": "waituntil-bare-method-ref",
      "title": "Bare .waitUntil method reference (loses this)",
      "severity": "high",
      "category": "security",
      "pattern": "(?<!\\?)\\.waitUntil(?!\\s*[(.?\\[]|\\s*===|\\s*!==|\\s*\\))",
      "description": "Passing cfCtx.waitUntil as a bare reference loses the this binding — workerd throws \"Illegal invocation\".",
      "resolution": "Arrow-wrap: (p) => cfCtx.waitUntil(p), or bind: cfCtx.waitUntil.bind(cfCtx).",
      "canary": "const wu = cfCtx.waitUntil;"
    },
    {
      "id": "process-env-access",
      "title": "Direct process.env access in CF Worker",
      "severity": "critical",
      "category": "security",
      "pattern": "process\\.env\\.",
      "excludeGlobs": [
        "**/*.config.*",
        "**/scripts/**"
      ],
      "description": "CF Worker env accessed via process.env — binding values never populate process.env at runtime.",
      "resolution": "Read env from the Workers fetch handler context or a typed env module. Never process.env in worker code.",
      "canary": "const url = process.env.DATABASE_URL;"
    },
    {
      "id": "cf-getCloudflareContext-banned",
      "title": "getCloudflareContext() bypasses Astro runtime env",
      "severity": "high",
      "category": "boundary",
      "pattern": "\\bgetCloudflareContext\\s*\\(",
      "excludeGlobs": [
        "**/*.test.*",
        "**/*.spec.*",
        "**/scripts/**"
      ],
      "description": "Calling getCloudflareContext() from @opennextjs/cloudflare reads a module-level context snapshot — request-scoped bindings (secrets, KV, DO) may be stale or missing. Real bug: commit 36eebfc7.",
      "resolution": "In Astro pages/components use Astro.locals.runtime.env; in Workers use the fetch handler env parameter.",
      "canary": "const ctx = await getCloudflareContext();"
    },
    {
      "id": "hono-env-direct-access",
      "title": "Hono c.env access without optional chain (crashes in Hono tests)",
      "severity": "high",
      "category": "convention",
      "pattern": "\\bc\\.env\\.(?!\\?)|\\(c\\.env[^)]*\\)\\.[a-zA-Z_$]",
      "includeGlobs": [
        "**/*.test.ts",
        "**/*.spec.ts",
        "**/*.test.tsx",
        "**/*.spec.tsx"
      ],
      "description": "In Hono test apps created with `new Hono()`, c.env is undefined — c.env.X or (c.env as T).X throws at runtime.",
      "resolution": "Use optional chaining: c.env?.MY_KEY or (c.env as T | undefined)?.MY_KEY.",
      "canary": "(c.env as { MY_KEY: string }).MY_KEY",
      "negativeCanary": [
        "const k = c.env?.MY_KEY;",
        "(c.env as { K: string } | undefined)?.K"
      ]
    }
  ],
  "debug": [
    {
      "id": "console-log-debug",
      "title": "console.log / console.debug left in app source",
      "severity": "medium",
      "category": "convention",
      "pattern": "console\\.(?:log|debug)\\s*\\(",
      "includeGlobs": [
        "src/**/*.js",
        "src/**/*.jsx",
        "src/**/*.ts",
        "src/**/*.tsx",
        "app/**/*.js",
        "app/**/*.jsx",
        "app/**/*.ts",
        "app/**/*.tsx",
        "lib/**/*.js",
        "lib/**/*.jsx",
        "lib/**/*.ts",
        "lib/**/*.tsx"
      ],
      "description": "Debug logging left in application source is a project-level convention violation.",
      "resolution": "Remove the debug log or route it through the project's structured logging path.",
      "canary": "console.debug('debug trace')",
      "negativeCanary": [
        "logger.debug('debug trace')",
        "console.error('user-facing failure')"
      ]
    }
  ]
}
)json";

}  // namespace

// The CRLF form of the pack text, made once on the first call: `to_crlf` puts `\r` before each
// `\n`, so the opening line `{\n` becomes `{\r\n`. The function-local static lives until exit, so
// every call returns a view of the same bytes that never dangles, and C++ makes its first
// initialisation thread-safe.
std::string_view builtin_stack_text() {
  static const std::string crlf = detail::to_crlf(kText);
  return crlf;
}

// The text exactly as written, with `\n` line ends, returned as a view of the literal; unlike
// `builtin_stack_text` it builds no copy.
std::string_view detail::builtin_stack_source() { return kText; }

}  // namespace murkwall::rules
