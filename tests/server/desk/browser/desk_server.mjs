// The real ingest server with its desk listener on loopback, a staff account made with the real
// `user add`, and uploads made by the real client or by hand: what the browser tests and the
// screenshots run against. Everything lives in one temporary folder, removed by stop().

import { spawn } from 'node:child_process';
import { X509Certificate, createHash, randomBytes } from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const sourceDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../..');

// Each wait is bounded: a server that never comes up fails the run instead of hanging it.
const kStartBoundMs = 20_000;
const kStopBoundMs = 10_000;
const kClientRunBoundMs = 120_000;
const kCommandBoundMs = 30_000;

function required(name) {
  const value = process.env[name];
  if (!value) throw new Error(`${name} must name the built program (CTest sets it)`);
  return value;
}

// Runs a program to its end within a bound; resolves with its status and output.
export function run(program, args, { input, env, boundMs = kCommandBoundMs } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(program, args, { env: env ?? process.env, stdio: ['pipe', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.on('data', (chunk) => (out += chunk));
    child.stderr.on('data', (chunk) => (err += chunk));
    const timer = setTimeout(() => {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    }, boundMs);
    child.on('error', (error) => {
      clearTimeout(timer);
      reject(error);
    });
    child.on('close', (status, signal) => {
      clearTimeout(timer);
      resolve({ status, signal, out, err });
    });
    child.stdin.end(input ?? '');
  });
}

async function makeCertificate(folder) {
  const cert = path.join(folder, 'cert.pem');
  const key = path.join(folder, 'key.pem');
  const made = await run('openssl', [
    'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-days', '2',
    '-subj', '/CN=Quorvel desk test', '-addext', 'subjectAltName=IP:127.0.0.1',
    '-keyout', key, '-out', cert,
  ]);
  if (made.status !== 0) throw new Error(`openssl could not make the test certificate: ${made.err}`);
  const pem = fs.readFileSync(cert);
  // Chromium trusts this one key and no other certificate error.
  const spki = new X509Certificate(pem).publicKey.export({ type: 'spki', format: 'der' });
  return { cert, key, pem, spkiHash: createHash('sha256').update(spki).digest('base64') };
}

// The first `count` lines the server prints: its ports, once it listens.
function waitForLines(stream, child, count, boundMs) {
  return new Promise((resolve, reject) => {
    let text = '';
    const timer = setTimeout(() => reject(new Error('the server printed no ports in time')), boundMs);
    stream.on('data', (chunk) => {
      text += chunk;
      const lines = text.split('\n');
      if (lines.length > count) {
        clearTimeout(timer);
        resolve(lines.slice(0, count).map((line) => line.trim()));
      }
    });
    child.on('exit', (status) => {
      clearTimeout(timer);
      reject(new Error(`the server ended before it listened (status ${status})`));
    });
  });
}

// A loopback port that nothing listens on once this returns: a webhook receiver that is not
// there, so each delivery stays queued for its next try.
function closedPort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.on('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

export class DeskServer {
  // extraArgs: more options for the server (e.g. shorter session bounds). webhook: announce each
  // ticket to a receiver on loopback that is not there, so the desk shows its deliveries.
  static async start({ extraArgs = [], webhook = false } = {}) {
    const desk = new DeskServer();
    desk.folder = fs.mkdtempSync(path.join(os.tmpdir(), 'quorvel-desk-browser-'));
    try {
      const more = webhook ? await desk.#webhookArgs() : [];
      await desk.#start([...more, ...extraArgs]);
    } catch (error) {
      await desk.stop();
      throw error;
    }
    return desk;
  }

  async #webhookArgs() {
    const secretFile = path.join(this.folder, 'webhook-secret');
    fs.writeFileSync(secretFile, `${randomBytes(32).toString('hex')}\n`, { mode: 0o600 });
    this.webhookUrl = `https://127.0.0.1:${await closedPort()}/quorvel`;
    return ['--webhook', this.webhookUrl, '--webhook-secret-file', secretFile];
  }

  async #start(extraArgs) {
    this.serverProgram = required('QUORVEL_INGEST_SERVER');
    this.dataDir = path.join(this.folder, 'received');
    this.tls = await makeCertificate(this.folder);
    this.token = randomBytes(24).toString('hex');
    this.tokenFile = path.join(this.folder, 'token');
    fs.writeFileSync(this.tokenFile, `${this.token}\n`, { mode: 0o600 });
    this.log = '';
    this.child = spawn(this.serverProgram, [
      '--address', '127.0.0.1', '--port', '0', '--cert', this.tls.cert, '--key', this.tls.key,
      '--data-dir', this.dataDir, '--token-file', this.tokenFile,
      '--desk-address', '127.0.0.1', '--desk-port', '0', ...extraArgs,
    ], { stdio: ['ignore', 'pipe', 'pipe'] });
    this.child.stderr.on('data', (chunk) => (this.log += chunk));
    this.exited = new Promise((resolve) => this.child.on('exit', resolve));
    // Should the test process end without stop() (an uncaught error), the server ends with it.
    const child = this.child;
    const orphaned = () => {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    };
    process.once('exit', orphaned);
    this.child.once('exit', () => process.removeListener('exit', orphaned));
    const ports = await waitForLines(this.child.stdout, this.child, 2, kStartBoundMs);
    if (!ports.every((port) => /^\d+$/.test(port))) {
      throw new Error(`the server printed "${ports.join(' ')}" instead of its two ports`);
    }
    [this.uploadPort, this.deskPort] = ports.map(Number);
    this.deskUrl = `https://127.0.0.1:${this.deskPort}`;
    this.uploadUrl = `https://127.0.0.1:${this.uploadPort}/upload`;
  }

  // A staff account made as an administrator makes one; the password never on a command line.
  async addStaff(name, password) {
    const made = await run(this.serverProgram,
      ['user', 'add', name, '--password-stdin', '--data-dir', this.dataDir],
      { input: `${password}\n` });
    if (made.status !== 0) throw new Error(`user add ${name} failed (${made.status}): ${made.err}`);
  }

  // Ends the account's sessions at once, as an administrator does.
  async disableStaff(name) {
    const done = await run(this.serverProgram, ['user', 'disable', name, '--data-dir', this.dataDir]);
    if (done.status !== 0) throw new Error(`user disable ${name} failed (${done.status}): ${done.err}`);
  }

  // One run of the real command-line client over a sample Mac-shaped home, with more of its
  // options when given; the ticket it printed.
  async collect(note, { options = [] } = {}) {
    const cli = required('QUORVEL_E2E_CLI');
    const sample = fs.mkdtempSync(path.join(this.folder, 'mac-'));
    const made = await run('bash', [path.join(sourceDir, 'scripts/sample-mac-home'), sample]);
    if (made.status !== 0) throw new Error(`sample-mac-home failed: ${made.err}`);
    // No mail program may open should the upload fail: the run then reports it instead.
    fs.writeFileSync(path.join(sample, 'bin/xdg-email'), '#!/bin/sh\nexit 1\n', { mode: 0o755 });
    const env = {
      ...process.env,
      HOME: path.join(sample, 'home'),
      PATH: `${path.join(sample, 'bin')}:${process.env.PATH}`,
      QUORVEL_E2E_ENDPOINT: this.uploadUrl,
      QUORVEL_E2E_CA_FILE: this.tls.cert,
      QUORVEL_E2E_TOKEN: this.token,
      QUORVEL_E2E_SUPPORT_EMAIL: 'support@quorvel.test',
    };
    const outcome = await run(cli, ['--note', note, ...options], { env, boundMs: kClientRunBoundMs });
    const ticket = /^Ticket: (\S+)$/m.exec(outcome.out)?.[1];
    if (outcome.status !== 0 || !ticket) {
      throw new Error(`the client delivered no ticket (${outcome.status}): ${outcome.err}`);
    }
    return ticket;
  }

  // Posts a zip as the client does (one multipart part named "file"); the ticket the server gave.
  upload(zipBytes, fileName = 'bundle.zip') {
    const boundary = `----quorvel${randomBytes(12).toString('hex')}`;
    const body = Buffer.concat([
      Buffer.from(`--${boundary}\r\nContent-Disposition: form-data; name="file"; ` +
        `filename="${fileName}"\r\nContent-Type: application/zip\r\n\r\n`),
      zipBytes,
      Buffer.from(`\r\n--${boundary}--\r\n`),
    ]);
    return new Promise((resolve, reject) => {
      const request = https.request(this.uploadUrl, {
        method: 'POST',
        ca: this.tls.pem,
        timeout: kCommandBoundMs,
        headers: {
          'Content-Type': `multipart/form-data; boundary=${boundary}`,
          'Content-Length': body.length,
          'X-Quorvel-Ingest-Token': this.token,
        },
      }, (response) => {
        let text = '';
        response.on('data', (chunk) => (text += chunk));
        response.on('end', () => {
          if (response.statusCode !== 200) {
            reject(new Error(`upload answered ${response.statusCode}: ${text}`));
          } else {
            resolve(JSON.parse(text).ticketId);
          }
        });
      });
      request.on('timeout', () => request.destroy(new Error('upload timed out')));
      request.on('error', reject);
      request.end(body);
    });
  }

  // Stores .dSYM bundles as an administrator does, with the real `symbols add`.
  async addSymbols(paths) {
    const done = await run(this.serverProgram, ['symbols', 'add', ...paths, '--data-dir', this.dataDir],
      { boundMs: kClientRunBoundMs });
    if (done.status !== 0) throw new Error(`symbols add failed (${done.status}): ${done.err}`);
  }

  archivePath(ticket) {
    return path.join(this.dataDir, `${ticket}.zip`);
  }

  // Stops the server (SIGTERM, then SIGKILL past the bound) and removes the folder.
  async stop() {
    const child = this.child;
    if (child && child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      const stopped = await Promise.race([
        this.exited.then(() => true),
        new Promise((resolve) => setTimeout(() => resolve(false), kStopBoundMs)),
      ]);
      if (!stopped && child.exitCode === null && child.signalCode === null) {
        child.kill('SIGKILL');
        await this.exited;
      }
    }
    if (this.folder) fs.rmSync(this.folder, { recursive: true, force: true });
  }
}

// The stand-in plug-in's dSYMs and an au-crashes.txt of one of its bugs (crash_fixture.cpp), or
// why there are none: { dsyms, auCrashes } or { missing }.
export async function crashFixture() {
  const made = await run(required('QUORVEL_DESK_CRASH_FIXTURE'), [], { boundMs: kClientRunBoundMs });
  if (made.status === 2) return { missing: made.err.trim() };
  if (made.status !== 0) throw new Error(`the crash fixture failed (${made.status}): ${made.err}`);
  return JSON.parse(made.out);
}

// Chromium as Debian ships it, headless, trusting the test certificate's key only.
export async function launchBrowser(chromium, desk) {
  const args = [`--ignore-certificate-errors-spki-list=${desk.tls.spkiHash}`];
  // Chromium's sandbox refuses to start as root, as CI runs.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return chromium.launch({
    executablePath: process.env.QUORVEL_CHROMIUM ?? '/usr/bin/chromium',
    args,
    timeout: kStartBoundMs,
  });
}
