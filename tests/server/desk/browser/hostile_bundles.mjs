// Bundles made the way an attacker would make them, each aiming at one place the desk shows
// archive text: every payload, if it ever ran, would set a global flag, open a dialog, log to the
// console and reach an origin other than the desk's. The tests look for each of those after
// showing every page of these tickets.

import { zipArchive } from './zip_writer.mjs';

export const kFlag = '__quorvelPayloadRan';
// Loopback addresses on other ports: other origins that a test never reaches the outside by.
export const kForeign = 'https://127.0.0.1:1';
const kForeignHttp = 'http://localhost:9';

// Markup and script that a careless page would run, tagged with where it came from.
function payloads(where) {
  const action = `window.${kFlag}='${where}';console.log('payload ${where}');alert('${where}')`;
  return {
    script: `<script>${action}</script>`,
    image: `<img src=x onerror="${action}">`,
    svg: `<svg onload="${action}"></svg>`,
    breakout: `"'><script src="${kForeign}/${where}.js"></script>`,
    style: `<link rel=stylesheet href="${kForeignHttp}/${where}.css">`,
  };
}

function allOf(where) {
  return Object.values(payloads(where)).join(' ');
}

const kRlo = '\u202e';   // right-to-left override
const kIsolate = '\u2067';  // right-to-left isolate
const kPdi = '\u2069';
const folder = 'quorvel-diagnostics-2026-12-17T10-00-00Z/';

// facts.json as the client writes it, with the fields a bundle sets in place of the defaults.
export function facts(overrides) {
  const base = {
    schemaVersion: 1,
    generated: '2026-12-17T10:00:00Z',
    toolVersion: '1.0.0',
    redacted: false,
    system: { macOSVersion: '14.6.1', macOSBuild: '23G93', cpuModel: 'Apple M2 Pro', ramGB: '32 GB',
      macModel: 'Mac14,12' },
    plugin: { auInstalled: true, auPath: '/Library/Audio/Plug-Ins/Components/Quorvel.component',
      auVersion: '1.4.0', vst3Installed: true, vst3Version: '1.4.0' },
    daws: { detected: ['LUNA'], applications: [] },
    audio: { defaultInput: null, defaultOutput: null },
    auval: { verdict: '* * PASS' },
    lunaErrorsFound: false,
    auSystemLogErrors: false,
    crashReports: { found: false, counts: { quorvelOnCrashingThread: 0, quorvelLoadedElsewhere: 0,
      quorvelNotLoaded: 0, unreadable: 0 }, reports: [] },
    collectionNotes: [],
    userNote: '',
  };
  return JSON.stringify({ ...base, ...overrides }, null, 2);
}

function crashReport(frames) {
  return {
    file: `LUNA-2026-12-16-101010.ips${allOf('crash-file')}`,
    format: 'ips',
    time: '2026-12-16 10:10:10',
    verdict: 'quorvelOnCrashingThread',
    quorvelVersion: '1.4.0',
    hostProcess: `LUNA${payloads('crash-host').script}`,
    hostVersion: '1.9.2',
    osVersion: 'macOS 14.6.1',
    exceptionType: `EXC_BAD_ACCESS${payloads('crash-exception').image}`,
    crashedThread: '14',
    topFrames: frames,
    problem: '',
  };
}

// name: what the bundle attacks; files: its entries; marker: a word of its note, to find it.
export function hostileBundles() {
  return [
    {
      name: 'script in the note and the facts',
      marker: 'notefacts',
      entries: [
        { name: `${folder}SUMMARY.md`, data: `# Quorvel Diagnostic Report\n\n## User-Reported Issue\nnotefacts ${allOf('summary-note')}\n` },
        { name: `${folder}facts.json`, data: facts({
          userNote: `notefacts ${allOf('note')}\nsecond line ${allOf('note-2')}`,
          system: { macOSVersion: `14.6${payloads('macos').breakout}`, macOSBuild: allOf('build'),
            cpuModel: allOf('cpu'), ramGB: '32 GB', macModel: allOf('model') },
          plugin: { auInstalled: true, auPath: allOf('au-path'), auVersion: `1.4${payloads('au').svg}`,
            vst3Installed: true, vst3Version: `1.4${payloads('vst3').style}` },
          daws: { detected: [allOf('daw'), 'LUNA'], applications: [] },
          auval: { verdict: `* * FAIL ${allOf('auval')}` },
          collectionNotes: [{ subject: allOf('note-subject'), outcome: 'ran', detail: allOf('note-detail'), elapsedMs: 3 }],
        }) },
      ],
    },
    {
      name: 'script in crash frames',
      marker: 'crashframes',
      entries: [
        { name: `${folder}SUMMARY.md`, data: '# Quorvel Diagnostic Report\n\n## User-Reported Issue\ncrashframes\n' },
        { name: `${folder}facts.json`, data: facts({
          userNote: 'crashframes',
          crashReports: { found: true, counts: { quorvelOnCrashingThread: 1, quorvelLoadedElsewhere: 0,
            quorvelNotLoaded: 0, unreadable: 0 },
          reports: [crashReport([`0 Quorvel ${payloads('frame-0').script}`, `1 ${payloads('frame-1').image}`,
            `2 ${payloads('frame-2').breakout}`, `3 ${kRlo}gnp.exe`])] },
        }) },
        { name: `${folder}crash-analysis.txt`, data: `Thread 14 Crashed\n0 Quorvel ${allOf('analysis')}\n` },
      ],
    },
    {
      name: 'Markdown links and images in the summary',
      marker: 'markdown',
      entries: [
        { name: `${folder}SUMMARY.md`, data: [
          '# Quorvel Diagnostic Report',
          '',
          allOf('summary-html'),
          '',
          "[a script link](javascript:window.__quorvelPayloadRan='md-link')",
          '[a data link](data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==)',
          `[a vbscript link](vbscript:msgbox(1))`,
          `![a remote pixel](${kForeign}/pixel.png)`,
          `![a local image](/static/desk.css)`,
          `![a script image](javascript:alert('md-image'))`,
          `<${kForeign}/autolink>`,
          `[ref link][r]`,
          '',
          `[r]: javascript:alert('md-ref')`,
          '',
          '```html',
          allOf('code-block'),
          '```',
          '',
          '## User-Reported Issue',
          'markdown',
          '',
        ].join('\n') },
      ],
    },
    {
      name: 'script and bidi controls in file names',
      marker: 'filenames',
      entries: [
        { name: `${folder}SUMMARY.md`, data: '# Quorvel Diagnostic Report\n\n## User-Reported Issue\nfilenames\n' },
        { name: `${folder}${payloads('filename').image}.txt`, data: `named ${allOf('file-body')}\n` },
        { name: `${folder}raw/${kRlo}txt.exe`, data: 'reversed name\n' },
        { name: `${folder}raw/${kIsolate}isolated${kPdi}.txt`, data: 'isolated name\n' },
        { name: `${folder}../../outside.txt`, data: 'a name that climbs\n' },
      ],
    },
    {
      name: 'invalid UTF-8 and bidi controls in text',
      marker: 'encoding',
      entries: [
        { name: `${folder}SUMMARY.md`, data: Buffer.concat([
          Buffer.from(`# Quorvel Diagnostic Report\n\n## User-Reported Issue\nencoding ${kRlo}eton eht\n`),
          Buffer.from([0xff, 0xfe, 0xc3, 0x28, 0xe2, 0x82, 0x0a, 0xed, 0xa0, 0x80, 0x0a]),
        ]) },
        { name: `${folder}facts.json`, data: facts({ userNote: `encoding ${kRlo}etoN${kIsolate}x${kPdi}` }) },
        { name: `${folder}luna-errors.txt`, data: Buffer.concat([Buffer.from('bytes: '), Buffer.from([0xc0, 0xaf, 0xf8, 0x88, 0x80, 0x80, 0x80]), Buffer.from(` ${kRlo}\n`)]) },
        { name: Buffer.concat([Buffer.from(folder), Buffer.from([0xff, 0xfe]), Buffer.from('.txt')]), data: 'name of bytes\n' },
      ],
    },
  ].map((bundle) => ({ ...bundle, zip: zipArchive(bundle.entries) }));
}

// The characters that must never reach the page as they are.
export const kBidiControls = /[\u200e\u200f\u202a-\u202e\u2066-\u2069]/u;
