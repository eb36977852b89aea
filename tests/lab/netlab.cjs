// The network lab (netlab.sh beside this file) for the node tests.
//
//   const lab = netlab.open("name_of_test", { tools: [...] })  // exits 77 (skipped) or 1 (CI)
//   lab.up(delayMs, jitterMs, ["none", "cone"]); lab.loss(10); lab.cut(true); lab.down()
//   lab.where.SERVER, lab.where.A, lab.where.PUBLIC_NET  // the lab's addresses
//   lab.spawnIn("np-srv", command, args, options)         // a process inside a namespace
//
// open() says skipped (status 77, ctest's SKIP_RETURN_CODE) unless the test
// runs as root with the lab's tools (and `tools`) there; under CI (CI=true,
// where it runs as root with the lab's packages) that is a failure instead.
// The lab is taken down on the process's exit whatever happened, and every
// process left in its namespaces with it.
"use strict";

const childProcess = require("node:child_process");
const path = require("node:path");

const SCRIPT = path.join(__dirname, "netlab.sh");

function run(args, options = {}) {
  return childProcess.execFileSync("bash", [SCRIPT, ...args.map(String)],
                                   { stdio: ["ignore", "pipe", "pipe"], timeout: 60000, ...options }).toString();
}

function open(testName, { tools = [] } = {}) {
  let skip = null;
  try {
    run(["check", ...tools]);
  } catch (error) {
    skip = (error.stdout || "").toString().trim() || error.message;
  }
  if (skip && process.env.CI === "true") {
    console.log(`${testName}: FAILED, the network lab cannot be made under CI: ${skip}`);
    process.exit(1);
  }
  if (skip) {
    console.log(`${testName}: skipped, the network lab cannot be made here: ${skip}`);
    process.exit(77);
  }
  const where = Object.fromEntries(run(["where"]).trim().split("\n").map((line) => line.split("=")));
  const command = (...args) => {
    try {
      run(args);
    } catch (error) {
      throw new Error(`netlab.sh ${args.join(" ")} failed: ${(error.stderr || "").toString().trim() || error.message}`);
    }
  };
  let isUp = false;
  const lab = {
    where,
    // Delay and jitter on each player's link to the public segment (player
    // to player one way: twice that), each player behind a router of the
    // NAT kind given: none, cone or symmetric.
    up(delayMs = 0, jitterMs = 0, nat = ["none", "none"]) {
      isUp = true;
      command("up", delayMs, jitterMs, ...nat);
    },
    loss(percent) { command("loss", percent); },
    cut(on) { command("cut", on ? "on" : "off"); },
    down() {
      if (!isUp) return;
      isUp = false;
      command("down");
    },
    // `command` with `args` run inside `namespace`, its own process group's
    // leader (so that killGroup ends what it starts).
    spawnIn(namespace, program, args, options = {}) {
      return childProcess.spawn("ip", ["netns", "exec", namespace, program, ...args], { detached: true, ...options });
    },
  };
  process.on("exit", () => lab.down());
  return lab;
}

// Ends `child`'s process group, if it still runs.
function killGroup(child) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  try {
    process.kill(-child.pid, "SIGKILL");
  } catch {
    // already gone
  }
}

module.exports = { open, killGroup };
