// What the browser tests that play across two network namespaces share: the
// bed made with the shared tools' netbed.sh (np-a at 10.77.0.1, np-b at
// 10.77.0.2, 40 +- 10 ms one way and 10% of UDP lost), headless Chromium
// inside a namespace, and pages that load while the namespaces' addresses
// settle.
//
//   const bed = netbed.open(NETBED_SH, "name_of_test")  // exits 77 (skipped) or 1 (CI)
//   await bed.up(); ... await bed.browserIn("np-a") ...; bed.down()
//
// open() says skipped (status 77, ctest's SKIP_RETURN_CODE) unless the test
// runs as root with NETBED_SH and its tools there; under CI (CI=true, where
// it runs as root with the bed's packages) that is a failure instead.
"use strict";

const childProcess = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const cdp = require("./cdp.cjs");

// Why the namespaces cannot be made here, or null.
function missing(netbed) {
  if (typeof process.getuid !== "function" || process.getuid() !== 0) return "not root";
  if (!fs.existsSync(netbed)) return `${netbed} is not there`;
  for (const tool of ["ip", "nft", "vde_switch", "wirefilter", "ping"]) {
    try {
      childProcess.execFileSync("sh", ["-c", `command -v ${tool}`], { stdio: "ignore" });
    } catch {
      return `${tool} is not installed`;
    }
  }
  return null;
}

// Waits until no address in the namespaces is still tentative.
async function addressesSettled(namespaces, ms) {
  const end = Date.now() + ms;
  for (;;) {
    const tentative = namespaces.some((ns) =>
      childProcess.execFileSync("ip", ["-n", ns, "addr"]).toString().includes("tentative"));
    if (!tentative) return;
    if (Date.now() > end) throw new Error(`the namespaces' addresses did not settle in ${ms} ms`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

function open(netbed, testName) {
  const skip = missing(netbed);
  if (skip && process.env.CI === "true") {
    console.log(`${testName}: FAILED, the namespaces cannot be made under CI: ${skip}`);
    process.exit(1);
  }
  if (skip) {
    console.log(`${testName}: skipped, the namespaces cannot be made here: ${skip}`);
    process.exit(77);
  }
  // The browsers' HOMEs and profiles, and netbed.sh's own files.
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "korvastrum-netbed-"));
  const run = (...args) => childProcess.execFileSync("bash", [netbed, ...args], {
    stdio: ["ignore", "ignore", "inherit"], timeout: 60000,
    env: { ...process.env, NETBED_RUN: path.join(work, "netbed") },
  });
  return {
    work,
    async up() {
      // 20 +- 5 ms on each host's link: 40 +- 10 ms one way.
      run("up", "20", "5");
      run("loss", "10");
      // A new link's IPv6 address settles a moment after it comes up, and
      // Chromium drops a request under way when an address changes.
      await addressesSettled(["np-a", "np-b"], 10000);
    },
    // Headless Chromium inside `namespace`, over its DevTools pipe (its
    // debugging port would be the namespace's own loopback), with a HOME of
    // its own; the driver gives it a fresh profile. `args` and `viewport`
    // as for cdp.launch.
    browserIn(namespace, { args = [], viewport } = {}) {
      const home = fs.mkdtempSync(path.join(work, `${namespace}-`));
      const wrapper = path.join(home, "chromium");
      const chromium = ["/usr/lib/chromium/chromium", "/usr/bin/chromium"].find((f) => fs.existsSync(f));
      fs.writeFileSync(wrapper, `#!/bin/sh\nHOME='${home}' exec ip netns exec ${namespace} ${chromium} "$@"\n`,
                       { mode: 0o755 });
      return cdp.launch({ executablePath: wrapper, args: ["--no-sandbox", "--mute-audio", ...args],
                         ...(viewport && { viewport }) });
    },
    down() {
      run("down");
      fs.rmSync(work, { recursive: true, force: true });
    },
  };
}

// Opens `url` in `page`. Chromium gives up a load when it sees the network
// change under it (an address settling in a namespace); the page is asked
// for again, a few times.
async function goto(page, url) {
  for (let attempt = 1; ; attempt++) {
    try {
      await page.goto(url, { waitUntil: "load" });
      return;
    } catch (error) {
      if (attempt === 3 || !/ERR_NETWORK_CHANGED/.test(error.message)) throw error;
    }
  }
}

module.exports = { open, goto };
