// The stored records of a heavy user, as the program's data folder holds them: 2,000 dictations,
// 60 one-hour meetings (meetings.json about 2.6 MB) and 30,000 snippets (settings.json about
// 2.5 MB). Made from a fixed seed, so every run measures the same records.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));

const WORDS = ('the budget forecast launch review marketing finance team deck room thursday friday priya tom ' +
  'contract legal numbers office floor approved send update book call notes meeting plan design ship week next ' +
  'we should can you please thanks great okay yes no maybe later customer pricing roadmap hiring sprint release')
  .split(' ');
const APPS = ['Mail', 'Slack', 'Notion', 'Chrome', 'Word', 'Teams', 'Code', ''];
const SPEAKERS = ['You', 'Speaker 1', 'Speaker 2', 'Priya Nair', 'Tom'];

function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (state * 1664525 + 1013904223) >>> 0;
    return state / 4294967296;
  };
}

export function heavyFiles({ dictations = 2000, meetings = 60, snippets = 30000 } = {}) {
  const next = random(42);
  const pick = (list) => list[Math.floor(next() * list.length)];
  const sentence = (words) => {
    const text = Array.from({ length: words }, () => pick(WORDS)).join(' ');
    return text[0].toUpperCase() + text.slice(1) + '.';
  };
  const now = Date.now();

  const history = Array.from({ length: dictations }, (_, i) => {
    const text = sentence(8 + Math.floor(next() * 30));
    return {
      id: `h-${i}`, date: new Date(now - i * 3600000).toISOString().replace(/\.\d+Z$/, 'Z'), appName: pick(APPS),
      raw: text.toLowerCase(), text, engine: 'cloud', seconds: 6.5, latencyMs: 900 + i % 700, mode: 'dictation',
      language: i % 3 ? 'en' : null,
    };
  });

  const meetingList = Array.from({ length: meetings }, (_, i) => {
    const lines = [];
    // About one line every 6 seconds for an hour.
    for (let s = 3; s < 3600; s += 6) {
      lines.push(`[${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}] ${pick(SPEAKERS)}: ${sentence(6 + Math.floor(next() * 6))}`);
    }
    const notes = [`# Planning ${i}`, '## Summary', ...Array.from({ length: 6 }, () => `- ${sentence(14)}`),
      '## Action items', ...Array.from({ length: 6 }, () => `- [ ] ${sentence(10)}`)].join('\n');
    return {
      id: `m-${i}`, title: `Planning ${i}: ${sentence(4)}`,
      date: new Date(now - i * 86400000).toISOString().replace('Z', '+00:00'), duration: 3600.0,
      status: 'ready', notes, transcript: lines.join('\n'), error: null, heardCall: true, template: 'general',
    };
  });

  const settings = JSON.parse(readFileSync(join(here, '../tests/fixtures/settings.json'), 'utf8'));
  settings.snippets = Array.from({ length: snippets }, (_, i) => ({
    trigger: `snippet ${i} ${pick(WORDS)}`, text: sentence(2 + Math.floor(next() * 3)),
  }));

  return {
    'history.json': JSON.stringify(history, null, 2),
    'meetings.json': JSON.stringify(meetingList, null, 2),
    'settings.json': JSON.stringify(settings, null, 2),
  };
}
