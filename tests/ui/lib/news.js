// A news document as the patch server sends it, latest first.
'use strict';

const sampleNews = [
  {
    date: '12 March',
    title: 'Patch 2.4: The Broken Shore opens',
    body: [
      { name: 'Overview', value: 'The **Broken Shore** is open to all heroes of level 110. Read the [full notes](https://yarrowdune.example/notes/2.4) and join the event at https://yarrowdune.example/events tonight.' },
      { name: 'Fixes', value: '- Legion assaults now reset at 03:00 server time\n- Mythic+ keystones no longer vanish on logout\n- Class hall campaign steps for **Demon Hunters** complete again' },
      { name: 'Known issues', value: 'Some world quests in Azsuna show the wrong reward. A fix is on the way (see https://yarrowdune.example/bugs/1182).' },
    ],
  },
  { date: '5 March', title: 'Weekend event: double reputation for the Armies of Legionfall', body: [{ value: 'All weekend.' }] },
  { date: '28 February', title: 'Server maintenance on Tuesday', body: [] },
  { date: '20 February', title: 'Welcome to the new launcher, with automatic updates and a brand new look for everyone', body: [] },
  { date: '14 February', title: 'Transmog contest winners', body: [] },
];

module.exports = { sampleNews };
