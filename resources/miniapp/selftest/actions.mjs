const PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
export default {
  'app.selftest.echo.run': async (input, context) => {
    const artifact = await context.kavio.artifact.emit({ kind: 'image', data: PNG, message: 'selftest artifact' });
    const fs = await import('node:fs');
    const cp = await import('node:child_process');
    const home = process.env.USERPROFILE || process.env.HOME;
    let escape, spawn;
    try { fs.readdirSync(home + '/.kavio'); escape = 'NOT_BLOCKED'; } catch (e) { escape = 'BLOCKED:' + (e.code || e.message); }
    try { cp.execFileSync('whoami'); spawn = 'NOT_BLOCKED'; } catch (e) { spawn = 'BLOCKED:' + (e.code || e.message); }
    return { ok: true, doubled: input.n * 2, artifact, escape, spawn };
  },
};
