// What the browser tests across the network lab (tests/lab/netlab.sh) share:
// the lab, headless Chromium inside a namespace, web.sh serving the site and
// the relay in the server's namespace, and pages that load while the network
// settles.
//
//   const bed = netbed.open("name_of_test")  // exits 77 (skipped) or 1 (CI)
//   await bed.up(); ... await bed.browserIn("np-a") ...; bed.down()
//
// up() with no arguments makes the bed of the page and link tests: both
// players on the public segment, 40 +- 10 ms one way and 10% of UDP lost.
"use strict";

const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const cdp = require("./cdp.cjs");
const netlab = require("../lab/netlab.cjs");

function open(testName, options) {
  const lab = netlab.open(testName, options);
  // The browsers' HOMEs and profiles.
  const work = fs.mkdtempSync(path.join(os.tmpdir(), "korvastrum-netbed-"));
  const servers = [];
  const bed = {
    lab,
    work,
    where: lab.where,
    // Each player's link gets half the one-way delay and jitter wanted.
    async up({ oneWayMs = 40, jitterMs = 10, loss = 10, nat = ["none", "none"] } = {}) {
      lab.up(oneWayMs / 2, jitterMs / 2, nat);
      lab.loss(loss);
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
    // `program args` in the server's namespace, resolving to {url, child}
    // once it prints its address (http://SERVER:PORT/, PORT `port` or any).
    serve(program, args, port = "\\d+") {
      const child = lab.spawnIn("np-srv", program, args, { stdio: ["ignore", "pipe", "inherit"] });
      servers.push(child);
      const address = new RegExp(`http://${lab.where.SERVER.replace(/\./g, "\\.")}:${port}/`);
      return new Promise((resolve, reject) => {
        let said = "";
        const timer = setTimeout(() => reject(new Error(`${program} said no address in 30 s: ${said}`)), 30000);
        child.on("exit", (code) => reject(new Error(`${program} ended with ${code}: ${said}`)));
        child.stdout.on("data", (data) => {
          said += data;
          const found = address.exec(said);
          if (!found) return;
          clearTimeout(timer);
          resolve({ url: found[0], child, said: () => said });
        });
      });
    },
    // Ends what serve() started and takes the lab down; safe to call more
    // than once, and the lab may come up again.
    down() {
      for (const child of servers.splice(0)) netlab.killGroup(child);
      lab.down();
    },
  };
  process.on("exit", () => {
    bed.down();
    fs.rmSync(work, { recursive: true, force: true });
  });
  return bed;
}

// Opens `url` in `page`. Chromium gives up a load when it sees the network
// change under it; the page is asked for again, a few times.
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

module.exports = { open, goto, killGroup: netlab.killGroup };
