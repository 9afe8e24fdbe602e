export * from './eventCodes';
export * from './reporter';
