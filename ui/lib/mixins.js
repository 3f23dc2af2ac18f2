// Large classes are split into files of methods: `ui/<page>/*.js` export plain objects
// of methods, and the class's own file copies them onto its prototype. Getters and
// setters keep working because property descriptors are copied, not values.
// A method defined twice is a mistake between two files: it fails loudly at load.

export function mixin(targetClass, ...sources) {
    const proto = targetClass.prototype;
    for (const source of sources) {
        for (const [name, descriptor] of Object.entries(Object.getOwnPropertyDescriptors(source))) {
            if (Object.prototype.hasOwnProperty.call(proto, name)) {
                throw new Error(`${targetClass.name}.${name} is defined twice`);
            }
            Object.defineProperty(proto, name, { ...descriptor, enumerable: false });
        }
    }
    return targetClass;
}
