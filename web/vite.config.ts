// Builds the client into one folder that the program serves: index.html, hashed assets, the icon and
// the web app manifest. The output folder comes from the command line (CMake passes the folder beside
// the program); a plain `npm run build` writes to dist/.
import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import { drawIcon } from './scripts/icon';

const manifest = {
  name: 'Velmora AI',
  short_name: 'Velmora',
  start_url: './',
  display: 'standalone',
  background_color: '#0b0f17',
  theme_color: '#0b0f17',
  icons: [{ src: 'icon.png', sizes: '256x256', type: 'image/png' }],
};

// The icon is drawn by code at build time, so no binary picture lives in the sources.
function generatedFiles(): Plugin {
  return {
    name: 'velmora-generated-files',
    generateBundle() {
      this.emitFile({ type: 'asset', fileName: 'icon.png', source: drawIcon(256) });
      this.emitFile({ type: 'asset', fileName: 'manifest.webmanifest', source: JSON.stringify(manifest, null, 2) });
    },
    configureServer(server) {
      server.middlewares.use('/icon.png', (_req, res) => {
        res.setHeader('Content-Type', 'image/png');
        res.end(drawIcon(256));
      });
    },
  };
}

export default defineConfig({
  base: './',
  plugins: [generatedFiles()],
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  build: {
    target: 'es2020',
    emptyOutDir: true,
    reportCompressedSize: false,
    chunkSizeWarningLimit: 800,
  },
  test: { environment: 'node', include: ['src/**/*.test.ts'] },
});
